/*
 * Builds the process logger from a console sink and a size-capped file sink, each wrapped in a
 * FilteredSink. The logger itself holds nothing back: a record reaches both wrappers, and each
 * asks its own RecordFilter before handing it to the sink inside, which formats and writes it. The
 * console is set up first, so a log file that cannot be opened costs the file target alone.
 */
#include "shellkit/logging_plugin.h"

#include "base/log.h"
#include "base/log_line.h"
#include "base/private_path.h"

#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <mutex>
#include <system_error>

namespace shellkit::logging {
namespace {

class CappedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // The file is opened during construction, so a refused file reaches the creator as an exception.
  // When the size cannot be read, as for a missing file, the file counts as not full; one of
  // exactly max_bytes_ counts as full and is emptied.
  CappedFileSink(std::filesystem::path file, std::uintmax_t max_bytes) : path_(std::move(file)), max_bytes_(max_bytes) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path_, ec);
    open(!ec && size >= max_bytes_);
  }

 protected:
  // base_sink calls this with its mutex held, which keeps size_ and the change of files consistent
  // between logging threads.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    // With a limit of 500000 and size_ at 499950, a 100-byte line would reach 500050, so it goes
    // into a new file. An empty file takes a line of any length, so one longer than the limit is
    // still written whole.
    if (size_ > 0 && size_ + line.size() > max_bytes_) {
      helper_.close();
      std::error_code ec;
      std::filesystem::remove(path_, ec);
      open(true);
    }
    helper_.write(line);
    size_ += line.size();
  }
  void flush_() override { helper_.flush(); }

 private:
  // The log holds what the user dictated: the file is the user's alone (0600), and never a link.
  void open(bool truncate) {
    // A file system without Unix modes keeps its own; the log is still written.
    if (auto made = base::ensure_private_file(path_); !made && made.failure().kind != base::kPathModeKept)
      throw spdlog::spdlog_ex(made.error());
    helper_.open(path_.string(), truncate);
    // Read once per opening; sink_it_ then adds up the bytes itself instead of asking for the size
    // at each record.
    size_ = helper_.size();
  }

  std::filesystem::path path_;
  std::uintmax_t max_bytes_;
  spdlog::details::file_helper helper_;
  std::uintmax_t size_ = 0;
};

// Takes no lock of its own, so the filter may run on several threads at once; writing relies on
// the locking of the inner sink.
class FilteredSink final : public spdlog::sinks::sink {
 public:
  FilteredSink(std::shared_ptr<spdlog::sinks::sink> inner, RecordFilter filter)
      : inner_(std::move(inner)), filter_(std::move(filter)) {}
  void log(const spdlog::details::log_msg& msg) override {
    if (filter_(std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level)) inner_->log(msg);
  }
  void flush() override { inner_->flush(); }
  void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
  void set_formatter(std::unique_ptr<spdlog::formatter> f) override { inner_->set_formatter(std::move(f)); }

 private:
  std::shared_ptr<spdlog::sinks::sink> inner_;
  RecordFilter filter_;
};

}  // namespace

std::shared_ptr<spdlog::sinks::sink> make_capped_file_sink(const std::filesystem::path& file,
                                                           std::uintmax_t max_bytes) {
  auto sink = std::make_shared<CappedFileSink>(file, max_bytes);
  sink->set_formatter(base::log::make_line_formatter());
  return sink;
}

std::shared_ptr<spdlog::sinks::sink> make_filtered_sink(std::shared_ptr<spdlog::sinks::sink> inner,
                                                        RecordFilter filter) {
  return std::make_shared<FilteredSink>(std::move(inner), std::move(filter));
}

std::string install(const LoggingConfig& config) {
  std::vector<spdlog::sink_ptr> sinks;
  auto console = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  console->set_formatter(base::log::make_line_formatter());
  sinks.push_back(make_filtered_sink(console, config.console_filter));

  std::string problem;
  try {
    if (auto made = base::ensure_private_dir(config.log_dir); !made && made.failure().kind != base::kPathModeKept)
      throw std::runtime_error(made.error());
    // Making the sink opens the file, so a failure throws before push_back and the console stays
    // the sole sink.
    sinks.push_back(make_filtered_sink(make_capped_file_sink(config.log_dir / config.file_name, config.max_file_bytes),
                                       config.file_filter));
  } catch (const std::exception& e) {
    problem = std::string("Failed to open the log file: ") + e.what();
  }

  // The default logger carries the shell's own records; modules log through their own targets.
  auto logger = std::make_shared<spdlog::logger>("velmar_lib", sinks.begin(), sinks.end());
  // The lowest level lets records through to the filters, which do the choosing; the flush level
  // below pushes each record out as it is logged.
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  spdlog::set_default_logger(logger);
  base::log::refresh_targets();
  return problem;
}

}  // namespace shellkit::logging
