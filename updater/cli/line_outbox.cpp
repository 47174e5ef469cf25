/*
 * Connects the station's records file to the sender that passes its rows on to the line's server.
 * StartLineSender opens the file, wraps it in an outbox that forwards each call, and gives the
 * outbox to the sender before starting it.
 */
#include "updater/cli/line_outbox.h"

#include <cstdio>

#include "updater/cli/unit_records.h"

namespace cli {
namespace {

// Owns the records file, so the file stays open as long as the outbox does.
class FileOutbox : public linerec::Outbox {
 public:
  explicit FileOutbox(std::unique_ptr<UnitRecords> file) : file_(std::move(file)) {}
  bool Pending(size_t limit, linerec::RowBatch* out, std::string* error) override {
    return file_->PendingRows(limit, out, error);
  }
  bool Delivered(const std::vector<int64_t>& ids, std::string* error) override {
    return file_->MarkDelivered(ids, error);
  }
  int SchemaVersion() const override { return UnitRecords::SchemaVersion(); }

 private:
  std::unique_ptr<UnitRecords> file_;
};

}  // namespace

std::unique_ptr<linerec::LineSender> StartLineSender(const std::string& conninfo, const std::string& records_path,
                                                     const std::string& host, std::string* error) {
  // Opened before the sender is made, so a file that cannot be opened starts nothing.
  auto file = UnitRecords::Open(records_path, error);
  if (!file) return nullptr;
  auto sender = std::make_unique<linerec::LineSender>(
      conninfo, std::make_unique<FileOutbox>(std::move(file)), host,
      [](const std::string& state) { std::fprintf(stderr, "firmlift-cli: %s\n", state.c_str()); });
  sender->Start();
  return sender;
}

}  // namespace cli
