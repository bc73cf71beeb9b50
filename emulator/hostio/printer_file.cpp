#include "hostio/printer_file.h"

namespace rv785 {

PrinterFile::PrinterFile(std::string path, Reporter report)
    : path_(std::move(path)), report_(std::move(report)) {
  try {
    paper_ = std::make_unique<OutputFile>(path_, "printer file", OutputFile::Mode::kInPlace);
  } catch (const HostFileError& e) {
    throw PrinterFileError(e.what());
  }
}

void PrinterFile::write(uint8_t byte) {
  if (!paper_) return;
  try {
    paper_->write(std::string_view(reinterpret_cast<const char*>(&byte), 1));
    paper_->flush();
  } catch (const HostFileError& e) {
    paper_.reset();
    if (report_) report_(std::string(e.what()) + "; further output is lost");
  }
}

}  // namespace rv785
