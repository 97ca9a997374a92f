// The schema collection behind XMLSchemaCache, and what the reader takes from it: the schemas
// compiled together, and the element names they declare (so that an element no schema knows
// can be told from one that stands in the wrong place). Internal to the MSXML stand-in.
#pragma once

#include <libxml/xmlschemas.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/msxml/msxml.h"

namespace msxml::detail {

// Immutable once built; shared by every parse that uses it.
struct CompiledSchemas {
    xmlSchemaPtr schema = nullptr;             // owned
    std::unordered_set<std::string> declared;  // local names of every element declaration
    std::vector<std::string> globals;          // local names of top-level declarations

    CompiledSchemas() = default;
    CompiledSchemas(const CompiledSchemas&) = delete;
    CompiledSchemas& operator=(const CompiledSchemas&) = delete;
    ~CompiledSchemas();

    bool IsDeclared(std::string_view localName) const {
        return declared.count(std::string(localName)) != 0;
    }
};

class SchemaCacheImpl final : public XMLSchemaCache {
public:
    HRESULT add(std::string_view namespaceUri, std::string_view location) override;
    int length() const override;

    // The schemas of all namespaces compiled as one set, built at the first call after a
    // change. Null when the collection is empty, or when the set does not compile (then
    // `why` says why).
    std::shared_ptr<const CompiledSchemas> Compiled(std::string& why);

private:
    struct Entry {
        std::string namespaceUri;
        std::string path;
        std::shared_ptr<const CompiledSchemas> alone;
    };

    mutable std::mutex mutex_;  // guards entries_ and combined_
    std::vector<Entry> entries_;
    std::shared_ptr<const CompiledSchemas> combined_;
};

}  // namespace msxml::detail
