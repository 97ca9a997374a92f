// The commands that drive Norvane.TNorvane through its dispatch interface.
#include "cli/Check.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "cli/EarlySummary.h"
#include "cli/ErrorListing.h"
#include "cli/FileStamp.h"
#include "cli/Host.h"
#include "cli/Json.h"
#include "cli/ProgressWindow.h"
#include "cli/ProtocolSummary.h"
#include "cli/StorageUri.h"
#include "cli/Workers.h"
#include "platform/com/ComError.h"
#include "platform/com/Registry.h"
#include "platform/fs/FileSystem.h"
#include "platform/locale/CodePage.h"
#include "platform/vcl/AppPaths.h"

namespace fs = std::filesystem;
using com::Variant;

namespace nvcli {

namespace {

std::string WithSlash(std::string d) {
    if (!d.empty() && d.back() != '/') d += '/';
    return d;
}

std::string CurrentDir() {
    std::error_code ec;
    fs::path p = fs::current_path(ec);
    return ec ? std::string("./") : WithSlash(p.string());
}

// The object with the type information that --set and the checks of names rely on.
struct Session {
    com::LateBound object;
    TypeInfoSummary type;
};

// The log folder the options or NORVANE_LOG_DIR name, and the registration of the build's
// libraries, with what it had to say, before any object is made.
void PrepareHost(const Options& o) {
    if (o.logDir) vcl::SetLogDirOverride(*o.logDir);
    else if (const char* env = std::getenv("NORVANE_LOG_DIR"); env && *env)
        vcl::SetLogDirOverride(env);
    std::vector<std::string> notes;
    EnsureRegistered(notes);
    for (const auto& n : notes) std::cerr << "norvane: " << n << "\n";
}

Session Open(const Options& o) {
    PrepareHost(o);
    Session s{com::LateBound::Create(kProgId), {}};
    s.type = ReadTypeInfo(s.object);
    return s;
}

// Defaults from the bundled data, then the options, then --set in order.
void ApplyPaths(Session& s, const Options& o) {
    const std::string data = DataDir();
    auto bundled = [&](const char* rel) -> std::optional<std::string> {
        if (data.empty() || !nvfs::Exists(data + rel)) return std::nullopt;
        return data + rel;
    };
    if (auto ini = o.ini ? o.ini : bundled("config/Norvane.INI"))
        s.object.Put("IniFile", Variant::FromUtf8(*ini));
    if (auto books = o.books ? o.books : bundled("books"))
        s.object.Put("SprPath", Variant::FromUtf8(*books));
    if (auto kladr = o.kladr ? o.kladr : bundled("kladr"))
        s.object.Put("KLADRPath", Variant::FromUtf8(*kladr));
}

void ApplySets(Session& s, const Options& o) {
    for (const auto& [name, value] : o.sets) {
        const MemberInfo* m = FindMember(s.type, name);
        if (!m || !m->put)
            throw UsageError("--set: у интерфейса " + s.type.interfaceName +
                             " нет записываемого свойства «" + name + "»");
        Variant v = Variant::FromUtf8(value);
        if (m->type == com::VT_BOOL) {
            std::string t = value;
            std::transform(t.begin(), t.end(), t.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            if (t != "true" && t != "false" && t != "1" && t != "0")
                throw UsageError("--set " + name + ": ожидается true, false, 1 или 0, получено «" +
                                 value + "»");
            v = Variant::FromBool(t == "true" || t == "1");
        }
        try {
            s.object.Put(m->name, v);
        } catch (const com::ComError& e) {
            if (e.hr() == com::DISP_E_TYPEMISMATCH || e.hr() == com::DISP_E_OVERFLOW)
                throw UsageError("--set " + name + ": недопустимое значение «" + value + "»");
            throw;
        }
    }
}

// The bundled books and KLADR hold a sample of the codes only: said once, before the summaries,
// so that codes 20 and 21 on a real file are not taken for faults of the file.
void NoteSampleData(const Options& o) {
    const std::string data = DataDir();
    if (data.empty()) return;
    auto bundled = [&](const std::optional<std::string>& option, std::string_view property,
                       const char* rel) {
        if (option || !nvfs::Exists(data + rel)) return false;
        // A --set of the same property (in any letter case) names a folder of the user's own.
        auto sameLetters = [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
        };
        for (const auto& [name, value] : o.sets)
            if (std::equal(name.begin(), name.end(), property.begin(), property.end(), sameLetters))
                return false;
        return true;
    };
    const bool books = bundled(o.books, "SprPath", "books");
    const bool kladr = bundled(o.kladr, "KLADRPath", "kladr");
    if (!books && !kladr) return;
    std::string note;
    if (books)
        note = "используются образцы справочников из поставки (" + data +
               "books): в них лишь часть кодов, поэтому настоящие файлы получат ошибки 20 и 21, "
               "которых полные справочники не дали бы";
    if (kladr)
        note += std::string(books ? "; " : "") + "используется образец КЛАДР из поставки (" + data +
                "kladr): в нём лишь несколько адресов, поэтому адреса настоящих файлов получат "
                "ошибки, которых полный КЛАДР не дал бы";
    std::cerr << "norvane: " << note
              << "; полные справочники и КЛАДР задаются параметрами --books и --kladr (см. "
                 "README)\n";
}

// Norvane.log: its size before a run, and the lines the run added (UTF-8).
std::string LogPath() { return vcl::LogDir() + "Norvane.log"; }

long long FileSize(const std::string& p) { return static_cast<long long>(nvfs::Examine(p).size); }

std::vector<std::string> LinesSince(const std::string& path, long long offset) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    if (!in) return lines;
    in.seekg(offset);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(nvlocale::Cp1251ToUtf8(line));
    }
    return lines;
}

std::string StatusText(const std::string& code) {
    if (code == "01") return "принят";
    if (code == "02") return "не принят";
    if (code == "03") return "принят частично";
    return "";
}

// A money text of the protocol as a JSON number ("1234,5" → 1234.5); null when not a number.
// Checked by hand: strtod would follow the process locale.
std::string JsonMoney(std::string text) {
    std::replace(text.begin(), text.end(), ',', '.');
    size_t i = text.empty() || text[0] != '-' ? 0 : 1;
    size_t digits = 0, points = 0;
    for (; i < text.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(text[i]))) ++digits;
        else if (text[i] == '.' && digits > 0) ++points;
        else return "null";
    }
    return digits > 0 && points <= 1 && text.back() != '.' ? text : "null";
}

std::string JsonInt(const std::string& text) {
    if (text.empty()) return "null";
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '-') return "null";
    return text;
}

struct Names {
    const char* element;
    const char* label;
    const char* json;
};
const Names kCounts[] = {
    {"КолДокОбр", "обработано", "processed"},
    {"КолДокОш", "с ошибками", "withErrors"},
    {"КолДокОшАдр", "с ошибками адреса", "withAddressErrors"},
    {"КолДокОшАдрИспр", "с исправленным адресом", "withFixedAddresses"},
    {"КолДокПредФЛК", "с предупреждениями", "withWarnings"},
    {"КолДокПрин", "принято", "accepted"},
};
const Names kSums[] = {
    {"СуммаДох", "доход", "income"},
    {"СуммаИсчНал", "налог исчислен", "taxCalculated"},
    {"СуммаУдержНал", "налог удержан", "taxWithheld"},
};

struct FileResult {
    std::string file;
    bool ok = false;
    std::optional<std::string> protocolPath;
    std::optional<ProtocolSummary> protocol;
    bool listErrors = false;  // the protocol's error records follow the summary
    std::string protocolError;
    std::optional<std::string> storagePath;
    std::vector<std::string> logLines;
    std::string hint;          // a word on what probably went wrong
    bool interrupted = false;  // the run's process died: its protocol and storage are unfinished
    bool notRun = false;       // ParseFile was not called: `hint` says why
};

// Colours only for a terminal that can show them (NO_COLOR, https://no-color.org, turns them off).
bool UseColour(const Options& o) {
    if (o.colour) return *o.colour;
    const char* term = std::getenv("TERM");
    const char* noColour = std::getenv("NO_COLOR");
    return ::isatty(STDOUT_FILENO) && !(noColour && *noColour) && term &&
           std::strcmp(term, "dumb") != 0;
}

const char* KindColour(const ErrorRecord& e) {
    if (e.type == "1" || e.type == "2") return "\033[31m";  // red: the certificate is rejected
    if (e.type == "4") return "\033[32m";                   // green: corrected
    return "\033[33m";                                      // yellow: a warning
}

// A text of the input file as one line a terminal shows as it is: line breaks and control
// characters (C0, DEL, and the C1 range, where U+009B starts a terminal command) become blanks.
std::string Shown(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) out += ' ';
        else if (c == 0xc2 && i + 1 < text.size() &&
                 static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                 static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            out += ' ';
            ++i;
        } else out += static_cast<char>(c);
    }
    return out;
}

// Each record readably: where (certificate, element), what (value), why (code, text, kind).
// Read as it is printed, so that --errors=all holds one record at a time. A protocol the summary
// read whole and without a fault is read only as far as the records shown: the summary has
// counted the rest as this reading would (a file of faulty certificates has a protocol of
// hundreds of megabytes).
void PrintErrors(const std::string& protocol, const ProtocolSummary& summary, const Options& o) {
    const bool colour = UseColour(o);
    const char* bold = colour ? "\033[1m" : "";
    const char* reset = colour ? "\033[0m" : "";
    size_t shown = 0;
    std::string error;
    const bool counted = o.errorLimit && summary.wellFormed && summary.finished;
    std::optional<size_t> total = VisitErrorRecords(
        protocol,
        [&](const ErrorRecord& e) {
            if (o.errorLimit && shown >= *o.errorLimit) return;
            ++shown;
            std::cout << "    ";
            if (e.docId == "0" || e.docId.empty()) std::cout << "файл";
            else {
                std::cout << "справка " << Shown(e.docId);
                if (!e.nomSpr.empty() || !e.dataSpr.empty()) {
                    std::cout << " (№ " << (e.nomSpr.empty() ? "—" : Shown(e.nomSpr));
                    if (!e.dataSpr.empty()) std::cout << " от " << Shown(e.dataSpr);
                    std::cout << ")";
                }
            }
            std::cout << ": " << (colour ? KindColour(e) : "") << KindText(e) << reset << ", "
                      << bold << "код " << Shown(e.code) << reset << ": " << Shown(e.text) << "\n";
            if (!e.path.empty()) std::cout << "      элемент: " << Shown(e.path) << "\n";
            if (!e.value.empty()) std::cout << "      значение: «" << Shown(e.value) << "»\n";
            if (!e.corrected.empty())
                std::cout << "      исправленный адрес: " << Shown(e.corrected) << "\n";
        },
        error, counted ? o.errorLimit : std::nullopt);
    if (total && counted) total = summary.listedRecords;
    if (!total) std::cout << "    " << error << "\n";
    else if (*total > shown)
        std::cout << "    … и ещё " << (*total - shown)
                  << " (все записи: --errors=all или протокол)\n";
}

// The log a run's fatal lines are read from: a worker's own, shown under the command's.
std::string ShownLog(const Options& o) { return o.shownLog ? *o.shownLog : LogPath(); }

void PrintText(const FileResult& r, const Options& o) {
    std::cout << "Файл: " << r.file << "\n";
    std::cout << "  ParseFile: "
              << (r.ok       ? "true"
                  : r.notRun ? "не вызывался — фатальная ошибка"
                             : "false — фатальная ошибка")
              << "\n";
    if (!r.hint.empty()) std::cout << "  Внимание: " << r.hint << "\n";
    if (r.protocol) {
        const ProtocolSummary& p = *r.protocol;
        const std::string code = p.Value("ПрОбр");
        std::cout << "  Статус: " << code;
        if (!StatusText(code).empty()) std::cout << " (" << StatusText(code) << ")";
        std::cout << "\n  Справок:";
        bool first = true;
        for (const auto& c : kCounts) {
            std::cout << (first ? " " : ", ") << c.label << " " << p.Value(c.element);
            first = false;
        }
        std::cout << "\n  Суммы:";
        first = true;
        for (const auto& s : kSums) {
            std::cout << (first ? " " : "; ") << s.label << " " << p.Value(s.element);
            first = false;
        }
        std::cout << "\n  Записей об ошибках: " << p.errorRecords << "\n";
        for (const auto& [code, text] : p.fatalRecords)
            std::cout << "  Фатальная ошибка в протоколе: код " << code << ", " << text << "\n";
        if (r.listErrors) PrintErrors(*r.protocolPath, p, o);
    } else if (!r.protocolError.empty()) {
        std::cout << "  Протокол: " << r.protocolError << "\n";
    }
    if (r.interrupted) {
        if (r.protocolPath)
            std::cout << "  Протокол: " << *r.protocolPath << " (не завершён: запуск прерван)\n";
        if (r.storagePath)
            std::cout << "  Хранилище: " << *r.storagePath
                      << " (запуск прерван; сохранён ли он, видно по nv_runs)\n";
    } else {
        if (r.protocolPath && r.protocol) std::cout << "  Протокол: " << *r.protocolPath << "\n";
        if (!r.protocolPath) std::cout << "  Протокол: не создавался\n";
        std::cout << "  Хранилище: "
                  << (r.storagePath ? *r.storagePath : std::string("не используется")) << "\n";
    }
    if (!r.ok && !r.notRun) {
        std::cout << "  Norvane.log (" << ShownLog(o) << "):\n";
        for (const auto& l : r.logLines) std::cout << "    " << l << "\n";
    }
    std::cout.flush();
}

void PrintJson(const FileResult& r, const Options& o) {
    std::ostringstream j;
    j << "{\"file\":" << JsonString(r.file) << ",\"result\":" << (r.ok ? "true" : "false");
    if (r.protocol) {
        const ProtocolSummary& p = *r.protocol;
        j << ",\"status\":" << JsonString(p.Value("ПрОбр"))
          << ",\"statusText\":" << JsonString(StatusText(p.Value("ПрОбр")))
          << ",\"fileName\":" << JsonString(p.Value("ИмяОбрабФайла"))
          << ",\"receiveDate\":" << JsonString(p.Value("ДатаПрием")) << ",\"counts\":{";
        bool first = true;
        for (const auto& c : kCounts) {
            j << (first ? "" : ",") << "\"" << c.json << "\":" << JsonInt(p.Value(c.element));
            first = false;
        }
        j << "},\"sums\":{";
        first = true;
        for (const auto& s : kSums) {
            j << (first ? "" : ",") << "\"" << s.json << "\":" << JsonMoney(p.Value(s.element));
            first = false;
        }
        j << "},\"errorRecords\":" << p.errorRecords
          << ",\"protocolFinished\":" << (p.finished ? "true" : "false");
        j << ",\"fatalRecords\":[";
        for (size_t i = 0; i < p.fatalRecords.size(); ++i)
            j << (i ? "," : "") << "{\"code\":" << JsonInt(p.fatalRecords[i].first)
              << ",\"text\":" << JsonString(p.fatalRecords[i].second) << "}";
        j << "]";
        if (r.listErrors) {
            // Every record, written as it is read: the line is not held whole in memory.
            std::cout << j.str() << ",\"errors\":[";
            j.str({});
            bool first = true;
            std::string error;
            VisitErrorRecords(
                *r.protocolPath,
                [&](const ErrorRecord& e) {
                    std::cout << (first ? "" : ",") << "{\"certificate\":" << JsonInt(e.docId)
                              << ",\"number\":" << JsonString(e.nomSpr)
                              << ",\"date\":" << JsonString(e.dataSpr)
                              << ",\"path\":" << JsonString(e.path)
                              << ",\"value\":" << JsonString(e.value)
                              << ",\"code\":" << JsonInt(e.code)
                              << ",\"text\":" << JsonString(e.text)
                              << ",\"type\":" << JsonInt(e.type)
                              << ",\"kind\":" << JsonString(KindText(e));
                    if (!e.corrected.empty())
                        std::cout << ",\"correctedAddress\":" << JsonString(e.corrected);
                    std::cout << "}";
                    first = false;
                },
                error);
            j << "]";
        }
    }
    j << ",\"protocol\":" << (r.protocolPath && r.protocol ? JsonString(*r.protocolPath) : "null");
    j << ",\"storage\":" << (r.storagePath ? JsonString(*r.storagePath) : "null");
    if (!r.ok) {
        if (!r.hint.empty()) j << ",\"hint\":" << JsonString(r.hint);
        j << ",\"log\":" << JsonString(ShownLog(o)) << ",\"fatal\":[";
        for (size_t i = 0; i < r.logLines.size(); ++i)
            j << (i ? "," : "") << JsonString(r.logLines[i]);
        j << "]";
    }
    j << "}";
    std::cout << j.str() << std::endl;
}

// The protocol a run writes: XMLLogName when set, else LogPath + "PROT_" + the file's name.
// Read back from the object, since --set may have changed either.
std::string ProtocolPathOf(com::LateBound& object, const std::string& file) {
    std::string name = object.Get("XMLLogName").ToUtf8();
    if (name.empty()) name = WithSlash(object.Get("LogPath").ToUtf8()) + ProtocolNameOf(file);
    return name;
}

// Whether a --set moves the protocol or the storage away from where the command's own settings
// put them: the command then knows neither place.
bool PlacesSetByHand(const Options& o) {
    for (const auto& set : o.sets)
        for (const char* place :
             {"LogPath", "XMLLogName", "CreateXMLLog", "StoragePath", "CreateStorage"})
            if (SameSettingName(set.first, place)) return true;
    return false;
}

// The protocol folder the command gives the component (LogPath): the current folder unless
// --protocol-dir names one, and that also with --no-protocol, where the component still wants one.
std::string ProtocolFolder(const Options& o) {
    return o.protocolDir ? *o.protocolDir : CurrentDir();
}

// The protocol a run of `file` writes by the command's own settings; none when it writes none or
// a --set decides.
std::optional<std::string> ExpectedProtocol(const Options& o, const std::string& file) {
    if (o.noProtocol || PlacesSetByHand(o)) return std::nullopt;
    return o.protocol ? *o.protocol : WithSlash(ProtocolFolder(o)) + ProtocolNameOf(file);
}

// Where a run of `file` writes its protocol and storage, as RunCheck sets them, for a worker that
// died before it could say so; nothing when a --set may have moved them. The protocol is named
// only when the run has written it: `before` is its state when the command began, and a file
// left as it was then is an earlier run's.
void ExpectedPlaces(const Options& o, const std::string& file, const FileStamp& before,
                    FileResult& r) {
    if (PlacesSetByHand(o)) return;
    if (const auto p = ExpectedProtocol(o, file); p && nvfs::Exists(*p) && Stamp(*p) != before)
        r.protocolPath = *p;
    if (!o.noStorage) {
        const std::string where = o.storage ? *o.storage : CurrentDir() + "norvane-storage";
        r.storagePath = IsStorageUri(where) ? ShownStorageUri(where) : WithSlash(where);
    }
}

// A folder that cannot be made is reported by the component, which names it in its own words.
void MakeDir(const std::string& dir) { nvfs::MakeDirectories(dir); }

// A word for a run that failed because folder `dir` (what: its role) cannot be made below a file
// that holds a part of its path; "" when nothing is in its way.
std::string FolderInTheWay(const std::string& what, const std::string& dir) {
    const std::string file = nvfs::FileInTheWay(dir);
    if (file.empty()) return {};
    return what + " " + dir + " не может быть создан: " + file + " не является каталогом";
}

}  // namespace

// -j N: each file in a worker process of its own with its own object, and its own Norvane.log,
// so that a file's fatal lines are its own; the lines are added to the command's log in the
// order of the files once each worker is done.
int RunCheckInWorkers(const Options& o, size_t jobs) {
    // Registered once, before the workers: they only read the registry.
    PrepareHost(o);
    NoteSampleData(o);
    const std::string log = LogPath();
    // The lines a worker wrote to its own log, added to the command's.
    auto keepLog = [&](const std::string& folder) {
        std::ifstream in(folder + "Norvane.log", std::ios::binary);
        const std::string lines((std::istreambuf_iterator<char>(in)), {});
        if (!lines.empty()) nvfs::Append(log, lines);
    };
    // What each file's protocol is before any worker starts, so that a worker that dies before
    // it writes its own is not said to have left an earlier run's.
    std::vector<FileStamp> protocolsBefore(o.files.size());
    for (size_t i = 0; i < o.files.size(); ++i)
        if (const auto p = ExpectedProtocol(o, o.files[i])) protocolsBefore[i] = Stamp(*p);
    int status = 0;
    std::string usage;
    RunInWorkers(
        o.files.size(), jobs,
        [&](size_t i, const std::string& folder) {
            Options one = o;
            one.files = {o.files[i]};
            one.jobs = 1;
            one.logDir = folder;
            one.shownLog = log;
            one.colour = UseColour(o);
            // A mistake in the command line found by the object (--set) is still one: 2.
            try {
                return RunCheck(one);
            } catch (const UsageError& e) {
                std::cerr << "norvane: " << e.what() << "\n";
                return 2;
            }
        },
        [&](size_t i, const WorkerResult& w) {
            keepLog(w.folder);
            if (w.signal) {
                // The worker died: whatever it printed is incomplete, the file failed.
                FileResult r;
                r.file = o.files[i];
                r.hint = "процесс проверки файла завершён сигналом " + std::to_string(w.signal) +
                         (w.signal == SIGKILL   ? " (SIGKILL)"
                          : w.signal == SIGSEGV ? " (SIGSEGV)"
                                                : "");
                for (const std::string& l : LinesSince(w.folder + "Norvane.log", 0))
                    if (l.find(" -> ") == std::string::npos) r.logLines.push_back(l);
                r.interrupted = true;
                ExpectedPlaces(o, o.files[i], protocolsBefore[i], r);
                std::cerr << w.err;
                if (o.json) PrintJson(r, o);
                else PrintText(r, o);
                if (status == 0) status = 1;
            } else if (w.status == 2) {
                // Every worker finds the same mistake: said once.
                if (w.err != usage) std::cerr << w.err;
                usage = w.err;
                status = 2;
            } else {
                std::cout << w.out;
                std::cout.flush();
                std::cerr << w.err;
                if (w.status != 0 && status == 0) status = 1;
            }
        },
        // The command is being stopped: what the unfinished runs logged is kept all the same.
        [&](size_t, const std::string& folder) { keepLog(folder); });
    return status;
}

int RunCheck(const Options& o) {
    const size_t jobs = o.jobs == 0 ? UsableCores() : static_cast<size_t>(o.jobs);
    if (jobs > 1 && o.files.size() > 1) return RunCheckInWorkers(o, jobs);
    if (o.progress) InstallProgressWindow();  // the object makes its window when it is created
    Session s = Open(o);
    ApplyPaths(s, o);

    // Storage and protocol: on by default, in ./norvane-storage and the current folder.
    if (o.noStorage) {
        s.object.Put("CreateStorage", Variant::FromBool(false));
    } else {
        const std::string dir = o.storage ? *o.storage : CurrentDir() + "norvane-storage";
        if (!IsStorageUri(dir)) MakeDir(dir);
        s.object.Put("StoragePath", Variant::FromUtf8(dir));
        s.object.Put("CreateStorage", Variant::FromBool(true));
    }
    // Also without a protocol: the component would otherwise log that no folder is set, a line
    // that would stand among a failed run's fatal lines.
    s.object.Put("LogPath", Variant::FromUtf8(ProtocolFolder(o)));
    if (o.noProtocol) {
        s.object.Put("CreateXMLLog", Variant::FromBool(false));
    } else {
        if (o.protocol) s.object.Put("XMLLogName", Variant::FromUtf8(*o.protocol));
        s.object.Put("CreateXMLLog", Variant::FromBool(true));
    }
    if (o.progress) {
        s.object.Put("ShowCount", Variant::FromI4(static_cast<int32_t>(*o.progress)));
        s.object.Put("ShowProcess", Variant::FromBool(true));
    }
    ApplySets(s, o);
    if (!o.shownLog) NoteSampleData(o);

    std::vector<std::string> schemas = o.schemas;
    if (schemas.empty() && !o.noSchema && !DataDir().empty() &&
        nvfs::Exists(DataDir() + "schema")) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(DataDir() + "schema", ec))
            if (e.path().extension() == ".xsd") schemas.push_back(e.path().string());
        std::sort(schemas.begin(), schemas.end());
    }
    // A schema that cannot be added fails every file, as a missing book or input file does: the
    // object would check them without it, a check the user did not ask for.
    std::string schemaError;
    for (const auto& x : schemas) {
        try {
            s.object.Call("AddSchema", {Variant::FromUtf8(x)});
        } catch (const com::ComError& e) {
            schemaError = e.what();
            break;
        }
    }

    int status = 0;
    for (const auto& file : o.files) {
        FileResult r;
        r.file = file;
        if (!schemaError.empty()) {
            r.notRun = true;
            r.hint = "схема не добавлена (" + schemaError +
                     "): файл не проверялся, чтобы не проверить его без неё";
            status = 1;
            if (o.json) PrintJson(r, o);
            else PrintText(r, o);
            continue;
        }
        s.object.Put("Filepath", Variant::FromUtf8(file));
        const std::string protocol = ProtocolPathOf(s.object, file);
        // A protocol left from an earlier run is not this run's.
        const FileStamp protocolBefore = Stamp(protocol);
        const long long logBefore = FileSize(LogPath());
        std::optional<EarlySummary> early;
        if (s.object.Get("CreateXMLLog").ToBool()) early.emplace(protocol);
        StartProgressClock();
        r.ok = s.object.Call("ParseFile").ToBool();
        if (!r.ok) {
            status = 1;
            r.logLines = LinesSince(LogPath(), logBefore);
        }
        // Where this run wrote, read back from the object (--set may have changed it).
        if (!nvfs::Exists(file)) r.hint = "входной файл не найден: " + file;
        if (s.object.Get("CreateXMLLog").ToBool()) {
            // The component's own text names the protocol folder without a reason.
            if (!r.ok && r.hint.empty())
                r.hint = FolderInTheWay("каталог протоколов",
                                        WithSlash(s.object.Get("LogPath").ToUtf8()));
            r.protocolPath = protocol;
            const FileStamp after = Stamp(protocol);
            if (!after.exists || after == protocolBefore)
                r.protocolError = "этим запуском не создан (" + protocol + ")";
            else {
                // Read while the run committed, when the file is still as it was read.
                if (early) r.protocol = early->Take();
                if (!r.protocol) r.protocol = ReadProtocolSummary(protocol, r.protocolError);
            }
            // --json carries every record ("errors": [] when there is none).
            r.listErrors = r.protocol &&
                           (o.json || (r.protocol->errorRecords > 0 && o.errorLimit != size_t{0}));
        }
        if (s.object.Get("CreateStorage").ToBool()) {
            const std::string where = s.object.Get("StoragePath").ToUtf8();
            r.storagePath = IsStorageUri(where) ? ShownStorageUri(where) : WithSlash(where);
            if (!r.ok && r.hint.empty() && !IsStorageUri(where))
                r.hint = FolderInTheWay("каталог хранилища", *r.storagePath);
        }
        if (o.json) PrintJson(r, o);
        else PrintText(r, o);
    }
    return status;
}

int RunMaintenance(const Options& o) {
    Session s = Open(o);
    ApplyPaths(s, o);
    if (o.kladrOption)
        s.object.Put("KladrIndexOption", Variant::FromI4(static_cast<int32_t>(*o.kladrOption)));
    ApplySets(s, o);
    const char* method = o.command == "index-books"   ? "CreateSprIndex"
                         : o.command == "index-kladr" ? "CreateKLADRIndex"
                                                      : "ConvertKLADR2Ansi";
    bool ok = s.object.Call(method).ToBool();
    std::cout << method << ": " << (ok ? "выполнено" : "не выполнено") << std::endl;
    return ok ? 0 : 1;
}

int RunInfo(const Options& o) {
    Session s = Open(o);
    const TypeInfoSummary& t = s.type;
    auto clsid = com::registry::FindProgID(kProgId);
    std::cout << "ProgID           " << kProgId << "\n";
    std::cout << "CLSID            " << (clsid ? com::GuidToString(*clsid) : std::string("?"))
              << "\n";
    std::cout << "LIBID            " << com::GuidToString(t.libid) << "  " << t.libName << " "
              << t.libMajor << "." << t.libMinor << " (" << t.libHelp << ")\n";
    std::cout << t.interfaceName
              << std::string(t.interfaceName.size() < 17 ? 17 - t.interfaceName.size() : 1, ' ')
              << com::GuidToString(t.iid) << "  " << t.interfaceDoc << "\n";
    if (t.eventsIid)
        std::cout << t.eventsName
                  << std::string(t.eventsName.size() < 17 ? 17 - t.eventsName.size() : 1, ' ')
                  << com::GuidToString(*t.eventsIid) << "  " << t.eventsDoc << "\n";
    std::cout << "Реестр классов   " << com::registry::Path() << "\n\n";
    std::cout << "DISPID  вид       член\n";
    for (const auto& m : t.members) {
        std::string kind = m.method           ? "метод"
                           : (m.get && m.put) ? "get/put"
                           : m.get            ? "get"
                                              : "put";
        char id[16];
        std::snprintf(id, sizeof id, "%6d  ", static_cast<int>(m.id));
        // Padded by characters, not bytes: "метод" is five characters in ten bytes.
        const size_t width = nvlocale::Utf8Length(kind);
        std::cout << id << kind << std::string(width < 10 ? 10 - width : 1, ' ') << m.name;
        if (!m.help.empty())
            std::cout << std::string(m.name.size() < 26 ? 26 - m.name.size() : 1, ' ') << m.help;
        std::cout << "\n";
    }
    std::cout.flush();
    return 0;
}

int RunRegistration(const Options& o) {
    const bool reg = o.command == "register";
    int status = 0;
    for (const auto& lib : ServerLibraries()) {
        const std::string path = LibDir() + lib.file;
        std::string error;
        if (CallServerExport(path, reg ? "DllRegisterServer" : "DllUnregisterServer", error)) {
            std::cout << (reg ? "Зарегистрирован: " : "Регистрация отменена: ") << path << "\n";
        } else {
            std::cerr << "norvane: " << error << "\n";
            status = 1;
        }
    }
    std::cout << "Реестр классов: " << com::registry::Path() << std::endl;
    return status;
}

}  // namespace nvcli
