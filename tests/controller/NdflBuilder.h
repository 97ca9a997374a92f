// Builds small 2-NDFL files for the end-to-end tests: valid certificates by default (each of its
// own recipient, so that no two are duplicates, and passing every check with the bundled books
// and KLADR), with hooks to break one certificate in a chosen way. Written in windows-1251 as
// real files are.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "platform/locale/CodePage.h"

namespace nvtest {

// A valid individual's INN (check digits included) made from `serial`, issued by inspection 5001.
inline std::string PersonInn(int serial) {
    std::string inn = "5001" + std::to_string(1000000 + serial % 1000000).substr(1);
    auto digit = [&](std::initializer_list<int> weights) {
        int sum = 0, i = 0;
        for (int w : weights) sum += (inn[i++] - '0') * w;
        return static_cast<char>('0' + sum % 11 % 10);
    };
    inn += digit({7, 2, 4, 10, 3, 5, 9, 4, 6, 8});
    inn += digit({3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8});
    return inn;
}

struct Certificate {
    std::string number = "1";
    // The recipient's INN and passport number; ValidCertificates gives each certificate its own.
    std::string personInn = "500100732259";
    std::string passport = "45 06 123456";
    std::string income = "10000.00";  // СГДСумм and the one income row
    std::string taxCalc = "1300";
    std::string taxHeld = "1300";
    int incomeRows = 2;
    bool standardDeduction = true;
    bool propertyDeduction = false;
    // Replaces <Ставка>13</Ставка>, e.g. "<Ставка>13</Ставка><Лишний>1</Лишний>" or "".
    std::string rateElement = "<Ставка>13</Ставка>";
    // Replaces the recipient's surname element, e.g. an over-long text.
    std::string surname = "Иванов";
};

inline std::string CertificateXml(const Certificate& c) {
    std::string x;
    x += "<Справка><НомСпр>" + c.number + "</НомСпр><ДатаСпр>15.03.2008</ДатаСпр>";
    x += "<ГодДох>2007</ГодДох><ИФНСНА>7707</ИФНСНА>";
    x += "<ИстДох><ЮЛ><ИННЮЛ>7707083893</ИННЮЛ><КПП>770701001</КПП>"
         "<НаимОрг>ООО \"Ромашка\"</НаимОрг><ОКАТО>45000000000</ОКАТО></ЮЛ></ИстДох>";
    x += "<ПолучДох><ИННФЛ>" + c.personInn + "</ИННФЛ><Фамилия>" + c.surname +
         "</Фамилия><Имя>Иван</Имя><Отчество>Иванович</Отчество><Статус>1</Статус>"
         "<ДатаРожд>01.02.1970</ДатаРожд><Гражданство>643</Гражданство>"
         "<УдЛичн><КодУдЛичн>21</КодУдЛичн><СерНомДок>" +
         c.passport +
         "</СерНомДок></УдЛичн>"
         "<АдрМЖРФ><Индекс>125009</Индекс><КодРегион>77</КодРегион>"
         "<Улица>Тверская ул</Улица><Дом>1</Дом><Кварт>5</Кварт></АдрМЖРФ></ПолучДох>";
    x += "<Доходы>" + c.rateElement;
    for (int i = 1; i <= c.incomeRows; ++i) {
        x += "<ДохВыч><Месяц>" + std::string(i < 10 ? "0" : "") + std::to_string(i) +
             "</Месяц><КодДоход>2000</КодДоход><СумДоход>" + (i == 1 ? c.income : "0.00") +
             "</СумДоход></ДохВыч>";
    }
    x += "</Доходы>";
    if (c.standardDeduction)
        x += "<СтандВыч><ПравоВыч><КодВычет>103</КодВычет><СумВычет>400.00</СумВычет></ПравоВыч>"
             "</СтандВыч>";
    if (c.propertyDeduction)
        x += "<ИмущВыч><КодВычет>311</КодВычет><СумВычет>1000.00</СумВычет></ИмущВыч>";
    x += "<ОбщСвИЧ><СГДСумм>" + c.income + "</СГДСумм><ОблСумм>" + c.income +
         "</ОблСумм><НИОблСумм>" + c.taxCalc + "</НИОблСумм><НУОблСумм>" + c.taxHeld +
         "</НУОблСумм></ОбщСвИЧ>";
    x += "</Справка>\r\n";
    return x;
}

inline std::string FileXml(
    const std::vector<Certificate>& certs,
    const std::string& fileId = "ДОХОД-2НДФЛ-7707-7707083893770701001-20080315-1") {
    std::string x = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n";
    x += "<НДФЛ2 ИдФайл=\"" + fileId + "\" ВерсФорм=\"4.00001\" ВерсПрог=\"Тест 1.0\">\r\n";
    for (const auto& c : certs) x += CertificateXml(c);
    x += "</НДФЛ2>\r\n";
    return x;
}

inline void WriteCp1251(const std::string& path, const std::string& utf8) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << nvlocale::Utf8ToCp1251(utf8);
}

// n certificates for people `firstPerson` to firstPerson + n - 1, each numbered after its person,
// so that files meant to hold other certificates than an earlier file in the same storage can
// say so.
inline std::vector<Certificate> ValidCertificates(int n, int firstPerson = 1) {
    std::vector<Certificate> v;
    for (int i = 1; i <= n; ++i) {
        Certificate c;
        const int person = firstPerson + i - 1;
        c.number = std::to_string(person);
        c.personInn = PersonInn(person);
        c.passport = "45 06 " + std::to_string(1000000 + person).substr(1);
        c.propertyDeduction = (person % 2 == 0);
        v.push_back(c);
    }
    return v;
}

}  // namespace nvtest
