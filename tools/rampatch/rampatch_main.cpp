// rampatch: builds, inspects and applies the installer's patch list.
//
//   rampatch build IMAGE MAP -o LIST   one data record per contiguous run of the map
//   rampatch info FILE                 the records, versions and closing message
//   rampatch apply LIST|EXE IMAGE      applies the list to a 64 KB image of segment F000
//
// Inputs are regular files checked for their size before they are read; an
// output is replaced whole (through a temporary file and a rename), a link
// followed to its target and the link kept.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <optional>

#include "clidocs/command_docs.h"
#include "core/nasm_map.h"
#include "file_io.h"
#include "installer_file.h"
#include "patch_list.h"

namespace {

using namespace rv785;
using namespace rv785::rampatch;

// The inputs, each checked for its size before it is read: a firmware image is
// segment F000; a patch list or installer is no larger than DOS loads.
const InputLimits kImageFile{
    .what = "image", .sizes = {0x10000}, .sizes_text = "65536 bytes (segment F000)"};
const InputLimits kListFile{.what = "patch list", .max_bytes = 640 * 1024};

std::vector<std::uint8_t> closing_pairs(const std::string& text, unsigned attribute) {
  std::vector<std::uint8_t> pairs;
  for (char c : text) {
    pairs.push_back(static_cast<std::uint8_t>(c));
    pairs.push_back(static_cast<std::uint8_t>(attribute));
  }
  return pairs;
}

int run_build(const std::string& image_path, const std::string& map_path,
              const std::string& out_path, const std::optional<std::string>& message,
              unsigned attribute) {
  const std::vector<std::uint8_t> image = read_input(image_path, kImageFile);
  const fwmap::NasmMap map = fwmap::NasmMap::load(map_path);
  std::optional<std::vector<std::uint8_t>> pairs;
  if (message) pairs = closing_pairs(*message, attribute);
  const std::vector<std::uint8_t> list = build_patch_list(image, map, pairs);
  fwmap::write_file_atomically(out_path, list);
  const PatchList parsed = parse_patch_list(list);
  std::printf("%s: %zu records, %zu bytes\n", out_path.c_str(), parsed.records.size(), list.size());
  return 0;
}

int run_info(const std::string& path) {
  const std::vector<std::uint8_t> file = read_input(path, kListFile);
  std::span<const std::uint8_t> list = file;
  std::size_t base = 0;  // offsets are shown as program offsets for an executable
  std::optional<InstallerFile> exe;
  if (looks_like_executable(file)) {
    exe = parse_installer_file(file);
    list = exe->patch_list;
    base = kPatchListOffset;
  }
  const PatchList parsed = parse_patch_list(list);  // a damaged list shows only the error
  std::optional<std::uint16_t> banner_version;
  if (exe) {
    banner_version = exe->banner_version;
    std::printf("%s: DOS executable, load image %zu bytes, patch list at program offset %04zXh\n",
                path.c_str(), exe->image_size, base);
    std::printf("banner: \"%s\"\n", exe->banner.c_str());
    std::printf("banner version: %s\n", format_version(exe->banner_version).c_str());
  } else {
    std::printf("%s: patch list, %zu bytes\n", path.c_str(), file.size());
  }
  std::size_t number = 0;
  std::size_t data_bytes = 0;
  for (const Record& r : parsed.records) {
    const bool data = r.kind == Record::Kind::kData;
    std::printf("record %2zu at %04zXh: %-6s %04X:%04X-%04X %5u bytes\n", ++number, base + r.at,
                data ? "data" : "repeat", r.segment, r.offset, r.offset + r.length - 1u, r.length);
    data_bytes += r.length;
  }
  std::printf("end marker at %04zXh; %zu bytes written by %zu records\n",
              base + parsed.end_marker_at, data_bytes, parsed.records.size());
  const std::optional<std::uint16_t> version = parsed.version_word(list);
  std::printf("version word of the last record: %s\n",
              version ? format_version(*version).c_str() : "none");
  if (parsed.closing_message) {
    std::string text;
    for (std::size_t i = 0; i < parsed.closing_message->size(); i += 2) {
      const char c = static_cast<char>((*parsed.closing_message)[i]);
      text.push_back(c >= 0x20 && c < 0x7F ? c : '.');
    }
    std::printf("closing message at %04zXh: %zu cells \"%s\"\n", base + parsed.closing_count_at,
                parsed.closing_message->size() / 2, text.c_str());
  } else {
    std::printf("closing message: none (count FFFFh at %04zXh)\n", base + parsed.closing_count_at);
  }
  if (banner_version && version && *banner_version != *version) {
    std::fprintf(stderr, "rampatch: %s: banner version %s differs from the list's version %s\n",
                 path.c_str(), format_version(*banner_version).c_str(),
                 format_version(*version).c_str());
    return 1;
  }
  return 0;
}

int run_apply(const std::string& list_path, const std::string& image_path) {
  const std::vector<std::uint8_t> file = read_input(list_path, kListFile);
  std::span<const std::uint8_t> list = file;
  if (looks_like_executable(file)) list = parse_installer_file(file).patch_list;
  std::vector<std::uint8_t> image = read_input(image_path, kImageFile);
  apply_patch_list(list, image);
  fwmap::write_file_atomically(image_path, image);
  std::printf("%s: patch list applied\n", image_path.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Build, inspect and apply the installer's patch list"};
  app.require_subcommand(1);

  std::string image_path, map_path, out_path, file_path, list_path;
  std::optional<std::string> message;
  unsigned attribute = 0x07;
  CLI::App* build = app.add_subcommand("build", "Make the patch list of a firmware image");
  build->add_option("image", image_path, "64 KB firmware image")->type_name("FILE")->required();
  build->add_option("map", map_path, "its NASM map file")->type_name("FILE")->required();
  build->add_option("-o,--output", out_path, "patch list to write")
      ->type_name("FILE")
      ->required();
  build->add_option("--closing-message", message, "text shown when the list is not applied");
  build->add_option("--attribute", attribute, "display attribute of the closing message")
      ->check(CLI::Range(0u, 255u));

  CLI::App* info = app.add_subcommand("info", "Show the records of a patch list or installer");
  info->add_option("file", file_path, "patch list or installer executable")
      ->type_name("FILE")
      ->required();

  CLI::App* apply = app.add_subcommand("apply", "Apply a patch list to a 64 KB image");
  apply->add_option("list", list_path, "patch list or installer executable")
      ->type_name("FILE")
      ->required();
  apply->add_option("image", image_path, "64 KB image of segment F000, rewritten")
      ->type_name("FILE")
      ->required();

  app.set_version_flag("--version", "rampatch " RV785_VERSION);
  const rv785::clidocs::CommandDocs docs{
      "rampatch",
      "build, inspect and apply the RV785 firmware update's patch list",
      RV785_VERSION,
      {{"0", "done"},
       {"1", "a file could not be read or written, or was refused (one line on standard "
             "error)"},
       {"2", "the command line could not be read"}}};
  if (const auto status = rv785::clidocs::answer_docs_request(argc, argv, app, docs, std::cout, std::cerr))
    return *status;
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "rampatch: %s (try --help)\n", e.what());
    return 2;
  }
  try {
    if (*build) return run_build(image_path, map_path, out_path, message, attribute);
    if (*info) return run_info(file_path);
    if (*apply) return run_apply(list_path, image_path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rampatch: %s\n", e.what());
    return 1;
  }
  return 1;
}
