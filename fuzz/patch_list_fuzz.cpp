// libFuzzer target: the patch-list reader of rampatch. The input is a patch
// list (or, when it starts with "MZ", an installer executable around one).
// A list that parses must apply to the 64 KB image of segment F000 without
// writing outside it, or be refused whole: a refused apply leaves the image
// as it was. Every refusal is a PatchListError; anything else is a finding.
#include <cstdlib>
#include <span>
#include <vector>

#include "installer_file.h"
#include "patch_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace rv785::rampatch;
  std::span<const uint8_t> list(data, size);
  try {
    if (looks_like_executable(list)) {
      const InstallerFile file = parse_installer_file(list);
      if (file.patch_list.data() < data || file.patch_list.data() + file.patch_list.size() > data + size)
        std::abort();
      list = file.patch_list;
    }
    const PatchList parsed = parse_patch_list(list);
    if (parsed.size > list.size()) std::abort();
    for (const Record& r : parsed.records)
      if (r.kind == Record::Kind::kData && r.data_at + r.length > list.size()) std::abort();
    (void)parsed.version_word(list);
    std::vector<uint8_t> image(0x10000, 0xA5);
    try {
      apply_patch_list(list, image);
    } catch (const PatchListError&) {
      for (uint8_t b : image)
        if (b != 0xA5) std::abort();
    }
    if (image.size() != 0x10000) std::abort();
  } catch (const PatchListError&) {
  }
  return 0;
}
