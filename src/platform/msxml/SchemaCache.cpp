#include "platform/msxml/SchemaCache.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/uri.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "platform/com/ComError.h"
#include "platform/fs/FileSystem.h"
#include "platform/msxml/LibxmlSupport.h"

namespace msxml::detail {

namespace {

constexpr const char* kXsdNamespace = "http://www.w3.org/2001/XMLSchema";
constexpr const char* kErrorSource = "msxml.XMLSchemaCache";

// Collects the first few libxml2 messages of a failed load into one text.
struct ErrorList {
    std::string text;
    int count = 0;
};

void CollectError(void* data, xmlErrorPtr error) {
    auto* list = static_cast<ErrorList*>(data);
    if (!error || error->level == XML_ERR_WARNING) return;
    if (++list->count > 5) return;
    if (!list->text.empty()) list->text += "; ";
    list->text += MessageOf(error);
}

bool IsXsd(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && node->ns && node->ns->href &&
           std::strcmp(reinterpret_cast<const char*>(node->ns->href), kXsdNamespace) == 0 &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

std::string AttributeOf(const xmlNode* node, const char* name) {
    xmlChar* value = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value) return {};
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

// Gathers the element names declared by the schema document at `path` and by the documents
// it includes, imports or redefines (local files only). Returns false when `path` itself
// cannot be read as XML; unreadable referenced documents are left to the compiler to report.
bool CollectNames(const std::string& path, std::set<std::string>& visited, CompiledSchemas& out,
                  std::string* targetNamespace, int depth, ErrorList& errors) {
    if (depth > 32 || !visited.insert(path).second) return true;
    xmlDocPtr doc;
    {
        ErrorCapture capture(&errors, CollectError);
        doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
    }
    if (!doc) return false;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (root && IsXsd(root, "schema")) {
        if (targetNamespace) *targetNamespace = AttributeOf(root, "targetNamespace");
        // Depth-first walk without recursion over the whole document.
        xmlNodePtr node = root;
        while (node) {
            if (IsXsd(node, "element")) {
                std::string name = AttributeOf(node, "name");
                if (!name.empty()) {
                    if (node->parent == root) out.globals.push_back(name);
                    out.declared.insert(std::move(name));
                }
            } else if (IsXsd(node, "include") || IsXsd(node, "import") || IsXsd(node, "redefine")) {
                std::string location = AttributeOf(node, "schemaLocation");
                if (!location.empty()) {
                    xmlChar* resolved = xmlBuildURI(
                        reinterpret_cast<const xmlChar*>(location.c_str()),
                        doc->URL ? doc->URL : reinterpret_cast<const xmlChar*>(path.c_str()));
                    if (resolved) {
                        std::string next = LocalPath(reinterpret_cast<const char*>(resolved));
                        xmlFree(resolved);
                        if (next.find("://") == std::string::npos)
                            CollectNames(next, visited, out, nullptr, depth + 1, errors);
                    }
                }
            }
            if (node->children && node->children->type != XML_ENTITY_DECL) {
                node = node->children;
                continue;
            }
            while (node && node != root && !node->next) node = node->parent;
            if (!node || node == root) break;
            node = node->next;
        }
    }
    xmlFreeDoc(doc);
    return true;
}

// Compiles a schema from a file (`memory` empty) or from an in-memory document.
xmlSchemaPtr Compile(const std::string& path, const std::string& memory, ErrorList& errors) {
    ErrorCapture capture(&errors, CollectError);
    xmlSchemaParserCtxtPtr parser =
        memory.empty() ? xmlSchemaNewParserCtxt(path.c_str())
                       : xmlSchemaNewMemParserCtxt(memory.data(), static_cast<int>(memory.size()));
    if (!parser) return nullptr;
    xmlSchemaSetParserStructuredErrors(parser, CollectError, &errors);
    xmlSchemaPtr schema = xmlSchemaParse(parser);
    xmlSchemaFreeParserCtxt(parser);
    return schema;
}

std::string FileUri(const std::string& path) {
    std::error_code ec;
    std::string absolute = std::filesystem::absolute(path, ec).string();
    if (ec) absolute = path;
    std::string uri = "file://";
    xmlChar* escaped = xmlURIEscapeStr(reinterpret_cast<const xmlChar*>(absolute.c_str()),
                                       reinterpret_cast<const xmlChar*>("/"));
    if (escaped) {
        uri += reinterpret_cast<const char*>(escaped);
        xmlFree(escaped);
    } else {
        uri += absolute;
    }
    return uri;
}

std::string XmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '"': out += "&quot;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

HRESULT Fail(HRESULT code, const std::string& text) {
    com::SetErrorText(text, kErrorSource);
    return code;
}

}  // namespace

CompiledSchemas::~CompiledSchemas() {
    if (schema) xmlSchemaFree(schema);
}

HRESULT SchemaCacheImpl::add(std::string_view namespaceUri, std::string_view location) {
    InitLibxml();
    const std::string path = LocalPath(location);
    if (path.empty()) return Fail(com::E_INVALIDARG, "The schema location is empty.");

    const nvfs::Status st = nvfs::Examine(path);
    if (!st.exists)
        return Fail(kErrResourceNotFound, "The schema file '" + path + "' cannot be opened: " +
                                              std::strerror(st.error) + ".");
    if (!st.regular)
        return Fail(kErrResourceNotFound, "The schema file '" + path + "' is not a regular file.");

    auto compiled = std::make_shared<CompiledSchemas>();
    std::set<std::string> visited;
    std::string targetNamespace;
    ErrorList readErrors;
    if (!CollectNames(path, visited, *compiled, &targetNamespace, 0, readErrors))
        return Fail(com::E_FAIL,
                    "The schema '" + path + "' is not well-formed XML: " + readErrors.text);
    if (targetNamespace != namespaceUri)
        return Fail(com::E_FAIL, "The namespace '" + std::string(namespaceUri) +
                                     "' does not match the target namespace '" + targetNamespace +
                                     "' of the schema '" + path + "'.");

    ErrorList errors;
    compiled->schema = Compile(path, {}, errors);
    if (!compiled->schema)
        return Fail(com::E_FAIL,
                    "The schema '" + path + "' cannot be compiled: " +
                        (errors.text.empty() ? std::string("unknown error") : errors.text));

    std::lock_guard lock(mutex_);
    Entry entry{std::string(namespaceUri), path, std::move(compiled)};
    bool replaced = false;
    for (auto& e : entries_) {
        if (e.namespaceUri == entry.namespaceUri) {
            e = std::move(entry);
            replaced = true;
            break;
        }
    }
    if (!replaced) entries_.push_back(std::move(entry));
    combined_.reset();
    return com::S_OK;
}

int SchemaCacheImpl::length() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(entries_.size());
}

std::shared_ptr<const CompiledSchemas> SchemaCacheImpl::Compiled(std::string& why) {
    std::lock_guard lock(mutex_);
    if (entries_.empty()) return nullptr;
    if (combined_) return combined_;
    if (entries_.size() == 1) {
        combined_ = entries_.front().alone;
        return combined_;
    }
    // Several namespaces: one wrapper schema that includes the schema without namespace and
    // imports the others, so that the validator sees them as one set.
    std::string wrapper = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">";
    auto combined = std::make_shared<CompiledSchemas>();
    for (const auto& e : entries_) {
        const std::string uri = XmlEscaped(FileUri(e.path));
        if (e.namespaceUri.empty()) wrapper += "<xs:include schemaLocation=\"" + uri + "\"/>";
        else
            wrapper += "<xs:import namespace=\"" + XmlEscaped(e.namespaceUri) +
                       "\" schemaLocation=\"" + uri + "\"/>";
        combined->declared.insert(e.alone->declared.begin(), e.alone->declared.end());
        combined->globals.insert(combined->globals.end(), e.alone->globals.begin(),
                                 e.alone->globals.end());
    }
    wrapper += "</xs:schema>";
    ErrorList errors;
    combined->schema = Compile({}, wrapper, errors);
    if (!combined->schema) {
        why = "The schemas of the collection cannot be compiled together: " + errors.text;
        return nullptr;
    }
    combined_ = std::move(combined);
    return combined_;
}

}  // namespace msxml::detail
