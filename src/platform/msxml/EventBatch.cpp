#include "platform/msxml/EventBatch.h"

namespace msxml::detail {

EventBatch::EventBatch() {
    events.reserve(kEvents);
    bytes.reserve(kBytes + kBytes / 4);
}

int BatchAttributes::getIndexFromLocalName(std::string_view name) const {
    if (count_ <= kLinearSearch) {
        for (uint32_t i = 0; i < count_; ++i)
            if (Of(static_cast<int>(i), &Attribute::local) == name) return static_cast<int>(i);
        return -1;
    }
    if (byName_.empty())
        for (uint32_t i = count_; i-- > 0;)
            byName_[Of(static_cast<int>(i), &Attribute::local)] = static_cast<int>(i);
    auto it = byName_.find(name);
    return it == byName_.end() ? -1 : it->second;
}

std::optional<std::string_view> BatchAttributes::getValueFromLocalName(
    std::string_view name) const {
    const int i = getIndexFromLocalName(name);
    if (i < 0) return std::nullopt;
    return getValue(i);
}

}  // namespace msxml::detail
