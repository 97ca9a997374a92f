#include "cli/ErrorListing.h"

#include <libxml/xmlreader.h>

#include <cstring>
#include <memory>

#include "cli/ProtocolSummary.h"

namespace nvcli {

namespace {

std::string Name(xmlTextReaderPtr r) {
    const xmlChar* n = xmlTextReaderConstLocalName(r);
    return n ? reinterpret_cast<const char*>(n) : "";
}

// The field of a record or of its certificate block that an element's text goes to.
std::string* FieldOf(const std::string& element, ErrorRecord& doc, ErrorRecord& rec,
                     bool inRecord) {
    if (!inRecord) {
        if (element == "ИдДок") return &doc.docId;
        if (element == "НомСпр") return &doc.nomSpr;
        if (element == "ДатаСпр") return &doc.dataSpr;
        return nullptr;
    }
    if (element == "ПутОшЭл") return &rec.path;
    if (element == "ЗнЭлем") return &rec.value;
    if (element == "КодОшибки") return &rec.code;
    if (element == "ТекстОш") return &rec.text;
    if (element == "ТипОшибки") return &rec.type;
    if (element == "ИсправАдр") return &rec.corrected;
    return nullptr;
}

}  // namespace

std::optional<size_t> VisitErrorRecords(const std::string& path,
                                        const std::function<void(const ErrorRecord&)>& visit,
                                        std::string& error, std::optional<size_t> stopAfter) {
    // No network, no outside entities: the protocol is our own plain document.
    std::unique_ptr<xmlTextReader, decltype(&xmlFreeTextReader)> reader(
        xmlReaderForFile(
            path.c_str(), nullptr,
            XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        &xmlFreeTextReader);
    if (!reader) {
        error = "не удалось прочитать протокол " + path;
        return std::nullopt;
    }
    xmlTextReaderPtr r = reader.get();
    size_t total = 0;
    ErrorRecord doc, rec;
    bool inDoc = false, inRecord = false;
    std::string* field = nullptr;
    size_t visited = 0;
    while ((!stopAfter || visited < *stopAfter) && xmlTextReaderRead(r) == 1) {
        const int type = xmlTextReaderNodeType(r);
        if (type == XML_READER_TYPE_ELEMENT) {
            const std::string name = Name(r);
            const bool empty = xmlTextReaderIsEmptyElement(r);
            if (name == "СвОшДок") {
                doc = {};
                inDoc = !empty;
            } else if (name == "СвПоОшибке") {
                rec = {};
                inRecord = !empty;
                if (empty) ++total;
            } else if (inDoc && !empty) {
                field = FieldOf(name, doc, rec, inRecord);
            }
        } else if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA ||
                   type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE) {
            if (field)
                if (const xmlChar* v = xmlTextReaderConstValue(r))
                    *field += reinterpret_cast<const char*>(v);
        } else if (type == XML_READER_TYPE_END_ELEMENT) {
            const std::string name = Name(r);
            field = nullptr;
            if (name == "СвПоОшибке" && inRecord) {
                inRecord = false;
                ++total;
                for (std::string* s :
                     {&rec.path, &rec.value, &rec.code, &rec.text, &rec.type, &rec.corrected})
                    *s = TrimProtocolText(*s);
                rec.docId = TrimProtocolText(doc.docId);
                rec.nomSpr = TrimProtocolText(doc.nomSpr);
                rec.dataSpr = TrimProtocolText(doc.dataSpr);
                visit(rec);
                ++visited;
                rec = {};
            } else if (name == "СвОшДок") {
                inDoc = false;
            }
        }
    }
    // A protocol cut short ends in a read error after its last whole record; what came before
    // is still this run's, as the summary reads it too.
    return total;
}

std::optional<ErrorListing> ReadErrorListing(const std::string& path, std::optional<size_t> limit,
                                             std::string& error) {
    ErrorListing listing;
    auto total = VisitErrorRecords(
        path,
        [&](const ErrorRecord& e) {
            if (!limit || listing.records.size() < *limit) listing.records.push_back(e);
        },
        error);
    if (!total) return std::nullopt;
    listing.total = *total;
    return listing;
}

std::string KindText(const ErrorRecord& r) {
    if (r.type == "1") return "фатальная ошибка";
    if (r.type == "2") return "ошибка";
    if (r.type == "4") return "адрес исправлен";
    if (r.type == "3") {
        // Paths end in "/" ("ПолучДох/АдрМЖРФ/"): the element is the last name before it.
        std::string path = r.path;
        while (!path.empty() && path.back() == '/') path.pop_back();
        const size_t slash = path.find_last_of('/');
        const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
        return last.rfind("Адр", 0) == 0 ? "замечание по адресу" : "предупреждение";
    }
    return r.type.empty() ? "вид не указан" : "вид " + r.type;
}

}  // namespace nvcli
