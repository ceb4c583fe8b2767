/*
 * Merges label lists, packs them into one shared block, and formats them as text. PackedLabels
 * sizes the block exactly in one pass over the labels, then writes the count and each key and
 * value as a varint length followed by its bytes. Unpack reads that same layout back, in the same
 * order.
 */
#include "lib/kit/runtime/labels.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "lib/kit/varint/varint.h"

namespace zendor::kit::runtime {

Labels MergeLabels(const Labels& base, Labels overrides) {
  // With an empty base, overrides come back as given, and any key repeated within them stays
  // repeated.
  if (base.empty()) return overrides;
  Labels merged;
  merged.reserve(base.size() + overrides.size());
  merged = base;
  for (Label& label : overrides) {
    auto same_key = [&](const Label& l) { return l.Key == label.Key; };
    // The search also covers overrides appended earlier, so a key given twice in overrides ends
    // with its last value.
    if (auto it = std::find_if(merged.begin(), merged.end(), same_key); it != merged.end()) {
      it->Value = std::move(label.Value);
    } else {
      merged.push_back(std::move(label));
    }
  }
  return merged;
}

namespace {

char* PutText(char* out, std::string_view text) {
  out = varint::Put(out, text.size());
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

const char* GetText(const char* in, std::string& text) {
  std::uint64_t size;
  in = varint::Get(in, size);
  text.assign(in, size);
  return in + size;
}

}  // namespace

PackedLabels::PackedLabels(const Labels& labels) {
  if (labels.empty()) return;
  // The size is exact, so the writes below fill the block without any bounds check.
  std::size_t size = varint::Size(labels.size());
  for (const Label& label : labels) {
    size += varint::Size(label.Key.size()) + label.Key.size();
    size += varint::Size(label.Value.size()) + label.Value.size();
  }
  // The bytes start uninitialised; PutText writes every one of them.
  std::shared_ptr<char[]> block = std::make_shared_for_overwrite<char[]>(size);
  char* out = varint::Put(block.get(), labels.size());
  for (const Label& label : labels) out = PutText(PutText(out, label.Key), label.Value);
  block_ = std::move(block);
}

Labels PackedLabels::Unpack() const {
  Labels labels;
  // A default-constructed object, or one built from empty labels, has no block and unpacks to no
  // labels.
  if (!block_) return labels;
  std::uint64_t count;
  const char* in = varint::Get(block_.get(), count);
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
