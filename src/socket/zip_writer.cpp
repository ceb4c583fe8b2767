/*
 * Builds a zip archive entirely in memory. An empty libzip buffer source backs the archive, and
 * each entry is added from its string with no compression and the given time. Closing the archive
 * writes it into the source, and ReadAll copies the finished bytes out through a reference kept
 * for that purpose.
 */
#include "socket/zip_writer.h"

#include <zip.h>

#include <memory>

namespace zendor::socket {

namespace errors = kit::errors;

namespace {

struct SourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using Source = std::unique_ptr<zip_source_t, SourceFree>;

errors::Error ZipError(std::string_view what, zip_error_t* error) {
  return errors::Errorf("{}: {}", what, zip_error_strerror(error));
}

// The size from stat sizes the buffer, and one read must fill it exactly. Any shortfall, or a
// failed read, is reported as a short read.
errors::Result<std::string> ReadAll(zip_source_t* source) {
  zip_stat_t stat;
  if (zip_source_open(source) < 0)
    return tl::unexpected(ZipError("read archive", zip_source_error(source)));
  std::string out;
  if (zip_source_stat(source, &stat) == 0) out.resize(stat.size);
  zip_int64_t read = zip_source_read(source, out.data(), out.size());
  zip_source_close(source);
  if (read < 0 || static_cast<std::size_t>(read) != out.size()) {
    return tl::unexpected(errors::New("read archive: short read"));
  }
  return out;
}

}  // namespace

errors::Result<std::string> WriteZip(const std::vector<ZipEntry>& entries,
                                     std::chrono::system_clock::time_point modified) {
  zip_error_t error;
  zip_error_init(&error);
  Source source(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!source) return tl::unexpected(ZipError("create archive", &error));
  // The archive takes a reference of its own; ours reads the result back.
  zip_source_keep(source.get());
  zip_t* archive = zip_open_from_source(source.get(), ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    // This drops the extra reference taken above; the unique_ptr then frees the source itself.
    zip_source_free(source.get());
    return tl::unexpected(ZipError("create archive", &error));
  }
  time_t mtime = std::chrono::system_clock::to_time_t(modified);
  for (const ZipEntry& entry : entries) {
    // The buffer source borrows the entry's bytes (freep 0), and they are read when zip_close
    // writes the archive, so entries must stay alive until then.
    zip_source_t* data = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
    zip_int64_t index =
        data == nullptr ? -1 : zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // When zip_file_add fails, the archive has not taken the source, so it is freed here.
      if (data != nullptr) zip_source_free(data);
    }
    if (index < 0 || zip_set_file_compression(archive, index, ZIP_CM_STORE, 0) < 0 ||
        zip_file_set_mtime(archive, index, mtime, 0) < 0) {
      // The error is taken before zip_discard, which frees the archive that holds it.
      errors::Error err = ZipError("add " + entry.name, zip_get_error(archive));
      zip_discard(archive);
      return tl::unexpected(err);
    }
  }
  if (zip_close(archive) < 0) {
    errors::Error err = ZipError("finish archive", zip_get_error(archive));
    zip_discard(archive);
    return tl::unexpected(err);
  }
  return ReadAll(source.get());
}

}  // namespace zendor::socket
