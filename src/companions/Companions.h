// The companion automation objects as the component calls them: their ProgIDs and the member
// names it uses, spelled as the objects publish them (late binding matches Latin letters
// without regard to case, so the spelling only serves readers and logs).
//
// "m" members are called (DISPATCH_METHOD|DISPATCH_PROPERTYGET; values are also read this way),
// "p" members are written with a property put. "ref" arguments are VARIANTs passed by reference
// (com::Variant::RefTo). A Boolean result means success only when it is true.
#pragma once

#include <string_view>

namespace norvane::companions {

// ---- ProgIDs ----
inline constexpr std::string_view kStorageManagerProgId = "Brackwell.StorageManager";
inline constexpr std::string_view kAdrParserProgId = "Brackwell.AdrParser";
inline constexpr std::string_view kBookManagerProgId = "Brackwell.BookManager";

// ---- StorageManager ----
inline constexpr std::string_view kStorageDbfPath = "DBFPATH";     // p: ref folder
inline constexpr std::string_view kStorageOpen = "openstorage";    // m
inline constexpr std::string_view kStorageClose = "closestorage";  // m: also when not open
// m: the run given up, nothing of it kept (rows the component could not delete again)
inline constexpr std::string_view kStorageAbort = "abortstorage";
inline constexpr std::string_view kStorageErrMessage = "ERRMESSAGE";  // m: "" = no failure
inline constexpr std::string_view kStorageErrNo = "ERRNO";            // m: code
inline constexpr std::string_view kStorageErrLine = "ERRLINE";        // m: line or value
inline constexpr std::string_view kStorageErrString = "ERRSTRING";    // m: call string
inline constexpr std::string_view kStorageErrMethod = "ERRMETHOD";    // m: method
// m: ref INSERT, DELETE or CREATE TABLE IF NOT EXISTS (a table's declaration) → done
inline constexpr std::string_view kStorageExecSql = "execsql";
// p: the key of the next seekdouble, set in this order.
inline constexpr std::string_view kStorageSprNum = "SPRNUM";
inline constexpr std::string_view kStorageSprData = "SPRDATA";
inline constexpr std::string_view kStorageSprStavka = "SPRSTAVKA";
inline constexpr std::string_view kStorageSprInnUl = "SPRINNUL";
inline constexpr std::string_view kStorageSprKppUl = "SPRKPPUL";
inline constexpr std::string_view kStorageSprInnFl = "SPRINNFL";
inline constexpr std::string_view kStorageOkato = "OKATO";
inline constexpr std::string_view kStorageFlFam = "FLFAM";
inline constexpr std::string_view kStorageFlNam = "FLNAM";
inline constexpr std::string_view kStorageFlOtch = "FLOTCH";
inline constexpr std::string_view kStorageFlDRogd = "FLDROGD";
inline constexpr std::string_view kStorageFlInn = "FLINN";
inline constexpr std::string_view kStorageFlDokKod = "FLDOKKOD";
inline constexpr std::string_view kStorageFlDokSer = "FLDOKSER";
// The income year: a person's certificates of two years are two certificates. A caller that does
// not put it gets the year of SPRDATA in its place.
inline constexpr std::string_view kStorageSprGod = "SPRGOD";
inline constexpr std::string_view kStorageSeekDouble = "seekdouble";  // m: true = no duplicate
// p: the run's outcome, kept with it by the next closestorage: Boolean fatal, and ref the
// protocol's result code ("01", "02", "03").
inline constexpr std::string_view kStorageRunFatal = "RUNFATAL";
inline constexpr std::string_view kStorageRunStatus = "RUNSTATUS";

// ---- AdrParser ----
inline constexpr std::string_view kAdrKladrPath = "KLADRPATH";          // p, m: ref folder
inline constexpr std::string_view kAdrAutoModi = "AdrAutoModi";         // p: correct addresses
inline constexpr std::string_view kAdrShowProcess = "ShowProcess";      // p: own progress display
inline constexpr std::string_view kAdrUseDeletedAdr = "UseDeletedAdr";  // p: accept deleted entries
inline constexpr std::string_view kAdrProcessName = "ProcessName";      // p: ref caption
inline constexpr std::string_view kAdrOpenKladr = "OpenKLADR";          // m: ref Boolean false
inline constexpr std::string_view kAdrCloseKladr = "closekladr";        // m
inline constexpr std::string_view kAdrConvert2Ansi = "Convert2ANSI";    // m → done
inline constexpr std::string_view kAdrCreateIndexEx =
    "CreateIndexEx";  // m: integer option 0–2 → done
// p, m: address components in, the parser's components out.
inline constexpr std::string_view kAdrIndex = "ADRINDEX";
inline constexpr std::string_view kAdrRegion = "ADRREGION";
inline constexpr std::string_view kAdrRaion = "ADRRAION";
inline constexpr std::string_view kAdrGorod = "ADRGOROD";
inline constexpr std::string_view kAdrNasp = "ADRNASP";
inline constexpr std::string_view kAdrStreet = "ADRSTREET";
inline constexpr std::string_view kAdrDom = "ADRDOM";
inline constexpr std::string_view kAdrKorp = "ADRKORP";
inline constexpr std::string_view kAdrKvart = "ADRKVART";
inline constexpr std::string_view kAdrParse = "adrparse";         // m: ref integer 0 → accepted
inline constexpr std::string_view kAdrIfns = "ADRIFNS";           // m: inspection code
inline constexpr std::string_view kAdrErrMessage = "ERRMESSAGE";  // m: error text
inline constexpr std::string_view kAdrErrNumber = "ERRNUMBER";    // m: error code
inline constexpr std::string_view kAdrErrType = "ErrType";        // m: "2" = warning
inline constexpr std::string_view kAdrMod = "ADRMOD";             // m: corrected?
inline constexpr std::string_view kAdrNine = "ADRNINE";           // m: corrected address

// ---- BookManager ----
inline constexpr std::string_view kBookSprPath = "cSprPath";   // p: ref folder ending in "/"
inline constexpr std::string_view kBookOpen = "OpenBook";      // m: book file → opened
inline constexpr std::string_view kBookIsOpen = "IsBookOpen";  // m: book file → is open
inline constexpr std::string_view kBookClose = "CloseBook";    // m: book file (may raise)
inline constexpr std::string_view kBookCreateIndex =
    "CreateBookIndex";  // m: ref book, tag, key → built
// m: ref book, tag, key, condition, flag, expression → found; the value comes back in the last.
inline constexpr std::string_view kBookIndexSearch = "IndexSearch";
inline constexpr std::string_view kBookErrMessage = "ErrMessage";  // m: last failure text

}  // namespace norvane::companions
