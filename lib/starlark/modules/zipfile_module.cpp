// zipfile.star: reading zip archives held in memory.
#include <zip.h>

#include <memory>

#include <fmt/format.h>

#include "lib/starlark/modules/module_list.h"
#include "lib/starlark/modules/support.h"
#include "lib/starlark/starlark.h"
#include "lib/starlark/unpack.h"

namespace starlark::modules {

namespace {

using ZipPtr = std::unique_ptr<zip_t, decltype(&zip_discard)>;

// Opens the archive afresh for each use, so that one value can serve many threads.
ZipPtr Open(const std::string& data) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(data.data(), data.size(), 0, &err);
  if (src == nullptr) Fail("cannot read zip archive");
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (z == nullptr) {
    zip_source_free(src);
    std::string msg = zip_error_strerror(&err);
    zip_error_fini(&err);
    Failf("not a valid zip archive: {}", msg);
  }
  return ZipPtr(z, zip_discard);
}

class ZipFile : public Custom {
 public:
  explicit ZipFile(std::string data) : data_(std::move(data)) { frozen_.store(true); }
  std::string TypeName() const override { return "ZipFile"; }
  Result<Value> Attr(std::string_view name) const override;
  std::vector<std::string> AttrNames() const override { return {"namelist", "open"}; }
  const std::string& Data() const { return data_; }

 private:
  std::string data_;
};

// One member of an archive.
class ZipMember : public Custom {
 public:
  ZipMember(Value archive, std::string name) : archive_(std::move(archive)), name_(std::move(name)) {
    frozen_.store(true);
  }
  std::string TypeName() const override { return "ZipFile.member"; }
  Result<Value> Attr(std::string_view name) const override;
  std::vector<std::string> AttrNames() const override { return {"name", "read"}; }
  const std::string& Name() const { return name_; }
  const std::string& Data() const { return archive_.As<ZipFile>()->Data(); }

 private:
  Value archive_;
  std::string name_;
};

Value Namelist(Thread&, const Value& recv, const Args& a) {
  Unpack(a, {});
  ZipPtr z = Open(recv.As<ZipFile>()->Data());
  std::vector<Value> names;
  zip_int64_t n = zip_get_num_entries(z.get(), 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (name != nullptr) names.push_back(MakeString(name));
  }
  return MakeList(std::move(names));
}

Value OpenMember(Thread&, const Value& recv, const Args& a) {
  Value name;
  Unpack(a, {{"name", &name}});
  const std::string& n = RequireString(name, "name");
  ZipPtr z = Open(recv.As<ZipFile>()->Data());
  if (zip_name_locate(z.get(), n.c_str(), 0) < 0) Failf("no file named {} in archive", Repr(name));
  return Value::Adopt(new ZipMember(recv, n));
}

Value Read(Thread&, const Value& recv, const Args& a) {
  Unpack(a, {});
  auto* m = recv.As<ZipMember>();
  ZipPtr z = Open(m->Data());
  zip_file_t* f = zip_fopen(z.get(), m->Name().c_str(), 0);
  if (f == nullptr) Failf("cannot open {}: {}", m->Name(), zip_strerror(z.get()));
  std::string out;
  char buf[65536];
  zip_int64_t got = 0;
  while ((got = zip_fread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(got));
  std::string err = got < 0 ? zip_file_strerror(f) : "";
  zip_fclose(f);
  if (got < 0) Failf("cannot read {}: {}", m->Name(), err);
  return MakeString(std::move(out));
}

Result<Value> ZipFile::Attr(std::string_view name) const {
  if (name == "namelist") return BoundMethod("namelist", Namelist, Value::Share(this));
  if (name == "open") return BoundMethod("open", OpenMember, Value::Share(this));
  return Value();
}

Result<Value> ZipMember::Attr(std::string_view name) const {
  if (name == "name") return Value::String(name_);
  if (name == "read") return BoundMethod("read", Read, Value::Share(this));
  return Value();
}

Value NewZipFile(Thread&, const Value&, const Args& a) {
  Value data;
  Unpack(a, {{"data", &data}});
  Value z = Value::Adopt(new ZipFile(TextArg(data, "data")));
  Open(z.As<ZipFile>()->Data());  // fails early on a damaged archive
  return z;
}

}  // namespace

Value ZipFileConstructor() { return MakeBuiltin("ZipFile", NewZipFile); }

}  // namespace starlark::modules
