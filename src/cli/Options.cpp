#include "cli/Options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <map>

namespace nvcli {

namespace {

// Which options each command accepts.
enum Opt : unsigned {
    kPaths = 1,        // --ini --books --kladr --set --log-dir --locale
    kCheck = 2,        // the rest of check's options
    kKladrOption = 4,  // --option
};

const std::map<std::string, unsigned>& CommandOptions() {
    static const std::map<std::string, unsigned> m = {
        {"check", kPaths | kCheck},
        {"index-books", kPaths},
        {"index-kladr", kPaths | kKladrOption},
        {"convert-kladr", kPaths},
        {"register", 0},
        {"unregister", 0},
        {"info", 0},
    };
    return m;
}

long Number(const std::string& option, const std::string& text, long min, long max) {
    long v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || v < min ||
        v > max)
        throw UsageError("неверное значение " + option + ": «" + text + "» (ожидается число от " +
                         std::to_string(min) + " до " + std::to_string(max) + ")");
    return v;
}

// Two files of one command line that would write the same protocol: the later run would replace
// the earlier one's, or under -j both would write it at once. The names are the component's:
// XMLLogName when set, else PROT_ and the part after the last "/" (in one folder, the same for
// every file), compared byte for byte, as the file system compares them. --set is applied after
// the options, so it decides last.
void RefuseSharedProtocols(const Options& o) {
    bool on = !o.noProtocol;
    std::string fixed = o.protocol.value_or("");
    for (const auto& [name, value] : o.sets) {
        if (SameSettingName(name, "CreateXMLLog")) {
            std::string v = value;
            std::transform(v.begin(), v.end(), v.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            if (v == "true" || v == "1") on = true;
            else if (v == "false" || v == "0") on = false;
        } else if (SameSettingName(name, "XMLLogName")) {
            fixed = value;
        }
    }
    if (!on) return;
    std::map<std::string, const std::string*> first;
    for (const std::string& file : o.files) {
        const std::string protocol = fixed.empty() ? ProtocolNameOf(file) : fixed;
        auto [seen, fresh] = first.emplace(protocol, &file);
        if (fresh) continue;
        const std::string& earlier = *seen->second;
        std::error_code ec;
        if (earlier == file || std::filesystem::equivalent(earlier, file, ec))
            throw UsageError("файл указан дважды (" + earlier + " и " + file +
                             "): его второй протокол " + protocol + " заменил бы первый");
        throw UsageError("у файлов " + earlier + " и " + file + " был бы один протокол " +
                         protocol + ": протокол второго заменил бы протокол первого" +
                         (fixed.empty()
                              ? "; проверьте их разными запусками с разными --protocol-dir"
                              : "; XMLLogName задаёт протокол одного файла"));
    }
}

}  // namespace

bool SameSettingName(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::string ProtocolNameOf(const std::string& file) {
    const size_t slash = file.find_last_of('/');
    return "PROT_" + (slash == std::string::npos ? file : file.substr(slash + 1));
}

const std::vector<std::string>& Commands() {
    static const std::vector<std::string> c = {
        "check", "index-books", "index-kladr", "convert-kladr", "register", "unregister", "info"};
    return c;
}

Options ParseOptions(const std::vector<std::string>& args) {
    Options o;
    size_t i = 0;
    if (i < args.size() && (args[i] == "--help" || args[i] == "-h")) {
        o.help = true;
        return o;
    }
    if (i >= args.size()) throw UsageError("не указана команда");
    o.command = args[i++];
    auto known = CommandOptions().find(o.command);
    if (known == CommandOptions().end())
        throw UsageError("неизвестная команда «" + o.command + "»");
    const unsigned allowed = known->second;

    bool filesOnly = false;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (filesOnly || a.size() < 2 || a[0] != '-' || a == "-") {
            if (!(allowed & kCheck))
                throw UsageError("команда " + o.command + " не принимает файлов: «" + a + "»");
            o.files.push_back(a);
            continue;
        }
        if (a == "--") {
            filesOnly = true;
            continue;
        }
        if (a == "--help" || a == "-h") {
            o.help = true;
            continue;
        }
        std::string name = a, value;
        bool hasValue = false;
        if (size_t eq = a.find('='); eq != std::string::npos && a.rfind("--", 0) == 0) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            hasValue = true;
        } else if (a.size() > 2 && a.rfind("-j", 0) == 0) {
            name = "-j";  // -j4, as make spells it
            value = a.substr(2);
            hasValue = true;
        }
        auto take = [&]() -> std::string {
            if (hasValue) return value;
            if (i + 1 >= args.size()) throw UsageError("у параметра " + name + " нет значения");
            return args[++i];
        };
        auto flag = [&] {
            if (hasValue) throw UsageError("параметр " + name + " не принимает значения");
        };
        auto need = [&](unsigned group) {
            if (!(allowed & group))
                throw UsageError("команда " + o.command + " не принимает параметр " + name);
        };

        if (name == "--ini") need(kPaths), o.ini = take();
        else if (name == "--books") need(kPaths), o.books = take();
        else if (name == "--kladr") need(kPaths), o.kladr = take();
        else if (name == "--log-dir") need(kPaths), o.logDir = take();
        else if (name == "--locale") need(kPaths), o.locale = take();
        else if (name == "--set") {
            need(kPaths);
            std::string s = take();
            size_t eq = s.find('=');
            if (eq == std::string::npos || eq == 0)
                throw UsageError("--set ожидает ИМЯ=ЗНАЧЕНИЕ, получено «" + s + "»");
            o.sets.emplace_back(s.substr(0, eq), s.substr(eq + 1));
        } else if (name == "--storage") need(kCheck), o.storage = take();
        else if (name == "--no-storage") need(kCheck), flag(), o.noStorage = true;
        else if (name == "--protocol-dir") need(kCheck), o.protocolDir = take();
        else if (name == "--protocol") need(kCheck), o.protocol = take();
        else if (name == "--no-protocol") need(kCheck), flag(), o.noProtocol = true;
        else if (name == "--schema") need(kCheck), o.schemas.push_back(take());
        else if (name == "--no-schema") need(kCheck), flag(), o.noSchema = true;
        else if (name == "--progress") {
            need(kCheck);
            o.progress = hasValue ? Number(name, value, 1, 2147483647L) : 1;
        } else if (name == "--errors") {
            need(kCheck);
            const std::string v = take();
            if (v == "all") o.errorLimit = std::nullopt;
            else o.errorLimit = static_cast<size_t>(Number(name, v, 0, 2147483647L));
        } else if (name == "--json") need(kCheck), flag(), o.json = true;
        else if (name == "-j" || name == "--jobs")
            need(kCheck), o.jobs = Number(name, take(), 0, 1024);
        else if (name == "--option")
            need(kKladrOption), o.kladrOption = Number(name, take(), 0, 65535);
        else throw UsageError("неизвестный параметр " + name);
    }
    if (o.help) return o;
    if ((allowed & kCheck) && o.files.empty())
        throw UsageError("не указан ни один файл для проверки");
    if (o.storage && o.noStorage) throw UsageError("--storage и --no-storage исключают друг друга");
    // One name for several files: each run would replace the protocol of the one before.
    if (o.protocol && o.files.size() > 1)
        throw UsageError("--protocol задаёт протокол одного файла, а указано файлов: " +
                         std::to_string(o.files.size()) +
                         "; для нескольких файлов — --protocol-dir");
    if ((o.protocolDir || o.protocol) && o.noProtocol)
        throw UsageError("--protocol-dir/--protocol и --no-protocol исключают друг друга");
    if (!o.schemas.empty() && o.noSchema)
        throw UsageError("--schema и --no-schema исключают друг друга");
    RefuseSharedProtocols(o);
    return o;
}

std::string HelpText(const std::string& command) {
    const std::string paths =
        "  --ini ФАЙЛ            файл конфигурации (IniFile); по умолчанию config/Norvane.INI\n"
        "                        из данных поставки\n"
        "  --books КАТАЛОГ       каталог справочников (SprPath); по умолчанию books/ поставки\n"
        "  --kladr КАТАЛОГ       каталог КЛАДР (KLADRPath); по умолчанию kladr/ поставки\n"
        "  --set ИМЯ=ЗНАЧЕНИЕ    любое свойство интерфейса ITNorvane по имени (регистр букв\n"
        "                        не важен), после всех остальных параметров; логические:\n"
        "                        true/false/1/0; можно повторять\n"
        "  --log-dir КАТАЛОГ     куда писать Norvane.log (также переменная NORVANE_LOG_DIR);\n"
        "                        по умолчанию каталог программы или ~/.local/state/norvane\n"
        "  --locale ИМЯ          региональные настройки (десятичный разделитель, формат даты\n"
        "                        протокола) установленной локали ИМЯ, например ru_RU.UTF-8\n"
        "                        или C; по умолчанию русские (ДД.ММ.ГГГГ, запятая), если\n"
        "                        LC_ALL, LC_NUMERIC, LC_TIME или LANG не называют\n"
        "                        установленную локаль, отличную от C, POSIX и C.UTF-8\n";
    const std::string data =
        "Данные поставки ищутся в <каталог программы>/../data, затем в\n"
        "<каталог программы>/../share/norvane; отсутствующие части не задаются.\n"
        "Реестр классов: $NORVANE_REGISTRY, иначе $XDG_CONFIG_HOME/norvane/registry,\n"
        "иначе ~/.config/norvane/registry. При первом запуске незарегистрированные\n"
        "libnorvane.so и libbrackwell.so из <каталог программы>/../lib регистрируются сами.\n";
    if (command == "check")
        return "norvane check [параметры] ФАЙЛ...\n"
               "Проверяет файлы справок 2-НДФЛ: для каждого файла вызывается ParseFile одного\n"
               "объекта Norvane.TNorvane, затем печатаются сводка из заголовка протокола и\n"
               "записи об ошибках (справка, элемент, значение, код, текст, вид).\n\n"
               "Параметры:\n" +
               paths +
               "  --storage КАТАЛОГ|URI хранилище (StoragePath, CreateStorage включается):\n"
               "                        каталог базы SQLite, по умолчанию ./norvane-storage,\n"
               "                        или сервер PostgreSQL postgresql://пользователь@узел/база\n"
               "                        (пароль лучше в файле PGPASSFILE, не в строке)\n"
               "  --no-storage          не писать в хранилище (CreateStorage выключен)\n"
               "  --protocol-dir КАТАЛОГ каталог протоколов (LogPath, CreateXMLLog включается);\n"
               "                        по умолчанию текущий каталог\n"
               "  --protocol ФАЙЛ       имя протокола (XMLLogName) вместо PROT_<имя файла>;\n"
               "                        только для одного файла\n"
               "  --no-protocol         не писать протокол (CreateXMLLog выключен)\n"
               "  --schema XSD          схема (AddSchema), можно повторять; по умолчанию\n"
               "                        schema/*.xsd поставки\n"
               "  --no-schema           проверять без схемы\n"
               "  --progress[=N]        показывать ход обработки каждые N справок\n"
               "                        (ShowProcess, ShowCount; N по умолчанию 1): число\n"
               "                        справок, справок в секунду, время с начала файла; на\n"
               "                        терминале одной обновляемой строкой\n"
               "  --errors=N|all        сколько записей об ошибках показать после сводки файла\n"
               "                        (по умолчанию 20; 0 — ни одной, all — все)\n"
               "  --json                по одному объекту JSON на файл вместо сводки, со всеми\n"
               "                        записями об ошибках\n"
               "  -j N, --jobs N        проверять до N файлов одновременно, каждый в своём\n"
               "                        процессе со своим объектом; сводки в порядке файлов\n"
               "                        командной строки; 0 — по одному на ядро; по умолчанию 1\n\n"
               "Код завершения: 0 — ParseFile каждого файла вернул true, 1 — хотя бы один\n"
               "вернул false (строки фатальной ошибки из Norvane.log печатаются), 2 — ошибка в\n"
               "командной строке.\n\n" +
               data;
    if (command == "index-books")
        return "norvane index-books [параметры]\n"
               "Перестраивает индексы справочников (CreateSprIndex).\n\nПараметры:\n" +
               paths + "\nКод завершения: 0 — индексы построены, 1 — нет.\n";
    if (command == "index-kladr")
        return "norvane index-kladr [--option N] [параметры]\n"
               "Индексирует КЛАДР (CreateKLADRIndex).\n\nПараметры:\n"
               "  --option N            вариант индексации (KladrIndexOption), 0–2\n" +
               paths + "\nКод завершения: 0 — КЛАДР проиндексирован, 1 — нет.\n";
    if (command == "convert-kladr")
        return "norvane convert-kladr [параметры]\n"
               "Перекодирует КЛАДР в кодовую страницу ANSI (ConvertKLADR2Ansi).\n\nПараметры:\n" +
               paths + "\nКод завершения: 0 — КЛАДР перекодирован, 1 — нет.\n";
    if (command == "register")
        return "norvane register\n"
               "Регистрирует сервер libnorvane.so и библиотеку-компаньон libbrackwell.so из\n"
               "<каталог программы>/../lib (их DllRegisterServer) в реестре классов.\n\n" +
               data;
    if (command == "unregister")
        return "norvane unregister\n"
               "Удаляет из реестра классов то, что записала регистрация\n"
               "(DllUnregisterServer обеих библиотек).\n";
    if (command == "info")
        return "norvane info\n"
               "Печатает ProgID, CLSID, LIBID и идентификаторы интерфейсов в форме реестра,\n"
               "затем 26 членов ITNorvane с DISPID, видом и строкой справки — по информации о\n"
               "типе, полученной через IDispatch::GetTypeInfo.\n";
    return "norvane — проверка файлов справок 2-НДФЛ (формат 2006 года) через объект\n"
           "автоматизации Norvane.TNorvane.\n\n"
           "Использование: norvane КОМАНДА [параметры]\n\n"
           "Команды:\n"
           "  check ФАЙЛ...     проверить файлы (ParseFile) и напечатать сводку\n"
           "  index-books       перестроить индексы справочников (CreateSprIndex)\n"
           "  index-kladr       проиндексировать КЛАДР (CreateKLADRIndex)\n"
           "  convert-kladr     перекодировать КЛАДР (ConvertKLADR2Ansi)\n"
           "  register          зарегистрировать libnorvane.so и libbrackwell.so\n"
           "  unregister        отменить регистрацию\n"
           "  info              идентификаторы и члены интерфейса\n\n"
           "norvane КОМАНДА --help описывает параметры команды.\n\n" +
           data;
}

}  // namespace nvcli
