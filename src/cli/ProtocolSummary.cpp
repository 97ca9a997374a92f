#include "cli/ProtocolSummary.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>

namespace nvcli {

namespace {

std::string Trim(std::string s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool Named(const xmlNode* n, const char* name) {
    return n->type == XML_ELEMENT_NODE &&
           std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

std::string ChildText(const xmlNode* n, const char* name) {
    for (const xmlNode* c = n->children; c; c = c->next)
        if (Named(c, name)) {
            xmlChar* t = xmlNodeGetContent(c);
            std::string r = t ? reinterpret_cast<const char*>(t) : "";
            xmlFree(t);
            return Trim(r);
        }
    return {};
}

// Counts the error records below n and collects the fatal ones.
void Collect(const xmlNode* n, ProtocolSummary& s) {
    for (; n; n = n->next) {
        if (Named(n, "СвПоОшибке")) {
            ++s.errorRecords;
            if (ChildText(n, "ТипОшибки") == "1")
                s.fatalRecords.emplace_back(ChildText(n, "КодОшибки"), ChildText(n, "ТекстОш"));
            continue;
        }
        Collect(n->children, s);
    }
}

}  // namespace

std::string ProtocolSummary::Value(const std::string& name) const {
    for (const auto& [k, v] : values)
        if (k == name) return v;
    return {};
}

std::optional<ProtocolSummary> ReadProtocolSummary(const std::string& path, std::string& error) {
    // No network, no entity expansion from outside: the protocol is our own plain document.
    xmlDocPtr doc =
        xmlReadFile(path.c_str(), nullptr,
                    XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) {
        error = "не удалось прочитать протокол " + path;
        return std::nullopt;
    }
    ProtocolSummary s;
    const xmlNode* root = xmlDocGetRootElement(doc);
    if (root) {
        for (const xmlNode* n = root->children; n; n = n->next) {
            if (!Named(n, "ОбщСвПрот")) continue;
            for (const xmlNode* v = n->children; v; v = v->next) {
                if (v->type != XML_ELEMENT_NODE) continue;
                xmlChar* text = xmlNodeGetContent(v);
                s.values.emplace_back(reinterpret_cast<const char*>(v->name),
                                      Trim(text ? reinterpret_cast<const char*>(text) : ""));
                xmlFree(text);
            }
            break;
        }
        Collect(root->children, s);
    }
    xmlFreeDoc(doc);
    // Recovery mode closes what is open, so the footer is checked in the text itself.
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fseek(f, 0, SEEK_END);
        long size = std::ftell(f);
        long from = size > 256 ? size - 256 : 0;
        std::fseek(f, from, SEEK_SET);
        std::string tail(static_cast<size_t>(size - from), '\0');
        size_t got = std::fread(tail.data(), 1, tail.size(), f);
        tail.resize(got);
        std::fclose(f);
        // "</PROT_OBR_" is ASCII; the rest of the name is windows-1251.
        s.finished = tail.find("</PROT_OBR_") != std::string::npos;
    }
    return s;
}

}  // namespace nvcli
