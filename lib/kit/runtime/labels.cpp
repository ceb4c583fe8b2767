#include "lib/kit/runtime/labels.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace zendor::kit::runtime {

Labels MergeLabels(const Labels& base, Labels overrides) {
  if (base.empty()) return overrides;
  Labels merged;
  merged.reserve(base.size() + overrides.size());
  merged = base;
  for (Label& label : overrides) {
    auto same_key = [&](const Label& l) { return l.Key == label.Key; };
    if (auto it = std::find_if(merged.begin(), merged.end(), same_key); it != merged.end()) {
      it->Value = std::move(label.Value);
    } else {
      merged.push_back(std::move(label));
    }
  }
  return merged;
}

namespace {

std::size_t VarintSize(std::size_t n) {
  std::size_t size = 1;
  for (; n >= 0x80; n >>= 7) ++size;
  return size;
}

char* PutVarint(char* out, std::size_t n) {
  for (; n >= 0x80; n >>= 7) *out++ = static_cast<char>((n & 0x7f) | 0x80);
  *out++ = static_cast<char>(n);
  return out;
}

char* PutText(char* out, std::string_view text) {
  out = PutVarint(out, text.size());
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

const char* GetVarint(const char* in, std::size_t& n) {
  n = 0;
  for (int shift = 0;; shift += 7) {
    auto byte = static_cast<unsigned char>(*in++);
    n |= static_cast<std::size_t>(byte & 0x7f) << shift;
    if (byte < 0x80) return in;
  }
}

const char* GetText(const char* in, std::string& text) {
  std::size_t size;
  in = GetVarint(in, size);
  text.assign(in, size);
  return in + size;
}

}  // namespace

PackedLabels::PackedLabels(const Labels& labels) {
  if (labels.empty()) return;
  std::size_t size = VarintSize(labels.size());
  for (const Label& label : labels) {
    size += VarintSize(label.Key.size()) + label.Key.size();
    size += VarintSize(label.Value.size()) + label.Value.size();
  }
  std::shared_ptr<char[]> block = std::make_shared_for_overwrite<char[]>(size);
  char* out = PutVarint(block.get(), labels.size());
  for (const Label& label : labels) out = PutText(PutText(out, label.Key), label.Value);
  block_ = std::move(block);
}

Labels PackedLabels::Unpack() const {
  Labels labels;
  if (!block_) return labels;
  std::size_t count;
  const char* in = GetVarint(block_.get(), count);
  labels.resize(count);
  for (Label& label : labels) in = GetText(GetText(in, label.Key), label.Value);
  return labels;
}

std::string LabelsText(const Labels& labels) {
  std::string text;
  for (const Label& label : labels) {
    if (!text.empty()) text += ' ';
    text += label.Key + "=" + label.Value;
  }
  return text;
}

}  // namespace zendor::kit::runtime
