// The records that travel between the parse run, the checks and the error sinks: the error
// record, its kind, the identity of the certificate being read, and the run summary that the
// XML processing protocol shows in its header.
//
// Texts are UTF-8. Records are plain values: a sink works on its own copy.
#pragma once

#include <cstdint>
#include <string>

namespace norvane {

// The kind of a finding. A certificate's worst kind is the lowest number registered in it
// (5 meaning none), so the values are compared as numbers.
enum TErrorType : uint8_t {
    etFatal = 0,  // the file as a whole is rejected
    etError = 1,  // the certificate is rejected
    etWarning = 2,
    etAddressError = 3,  // rejects the certificate only when address warnings count as errors
    etAddressFixed = 4,  // the address was corrected (information only; never stored)
};

// "No finding yet" for a certificate's worst kind.
inline constexpr int8_t kNoErrorType = 5;

// One finding. Filled by its producer; the defaults describe an ordinary error at file level.
struct TErrorInfo {
    int32_t NumDoc = 0;   // ordinal of the certificate (1 for the first), 0 at file level
    std::string NomSpr;   // number of the certificate
    std::string DataSpr;  // date of the certificate
    std::string Value;    // value of the element in error
    int32_t Code = 0;     // key of the error book
    std::string Text;     // message; may contain CR LF line breaks
    std::string Path;     // indexed path of the element in error
    TErrorType ErrType = etError;
    std::string SourceXML;  // source XML text (no producer fills it today)
    int32_t Line = 0;       // position of a parser error; not written by any sink
    int32_t Column = 0;
    std::string CorrectedAddress;  // the corrected address of an etAddressFixed record
    uint8_t ErrorSource = 0;       // parser callback: 1 fatal error, 2 error, 3 warning
    bool Show = false;             // display flag of the error book
};

// The certificate being processed, held by the controller.
struct TSprInfo {
    std::string NomSpr;  // copied into every error record of the certificate
    std::string DataSpr;
    int64_t IncomeTotal = 0;  // running total of the income amounts, ten-thousandths
    bool Ended = false;       // the end-of-certificate processing has run
};

// The run summary shown in the protocol header. Counts are written 7 characters wide and sums
// 10 characters wide, so the header can be rewritten in place at the end of the run.
struct TXMLLogCommonInfo {
    std::string FileName;     // the input file's name without its folder
    std::string ReceiveDate;  // the date of receipt, as the controller formats it
    uint8_t Status = 0;       // 0, 1, 2, shown as "01", "02", "03"
    int32_t DocCount = 0;
    int32_t ErrDocCount = 0;
    int32_t AdrErrDocCount = 0;
    int32_t AdrFixedDocCount = 0;
    int32_t WarnDocCount = 0;
    int32_t AcceptedDocCount = 0;
    int64_t IncomeSum = 0;  // money: ten-thousandths
    int64_t TaxCalcSum = 0;
    int64_t TaxHeldSum = 0;
};

// The number under which the protocol shows a kind: 0->1, 1->2, 2->3, 3->3, 4->4, other->0.
int ProtocolErrorType(TErrorType type);

// The number under which TMP_ERR stores a kind: the kind plus one (etAddressError is 4 here,
// 3 in the protocol).
inline int StorageErrorType(TErrorType type) { return static_cast<int>(type) + 1; }

}  // namespace norvane
