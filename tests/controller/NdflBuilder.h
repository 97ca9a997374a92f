// Builds small 2-NDFL files for the end-to-end tests: valid certificates by default, with hooks
// to break one certificate in a chosen way. Written in windows-1251 as real files are.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "platform/locale/CodePage.h"

namespace nvtest {

struct Certificate {
    std::string number = "1";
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
         "<НаимОрг>ООО \"Ромашка\"</НаимОрг><ОКАТО>45286555000</ОКАТО></ЮЛ></ИстДох>";
    x += "<ПолучДох><ИННФЛ>500100732259</ИННФЛ><Фамилия>" + c.surname +
         "</Фамилия><Имя>Иван</Имя><Отчество>Иванович</Отчество><Статус>1</Статус>"
         "<ДатаРожд>01.02.1970</ДатаРожд><Гражданство>643</Гражданство>"
         "<УдЛичн><КодУдЛичн>21</КодУдЛичн><СерНомДок>45 06 123456</СерНомДок></УдЛичн>"
         "<АдрМЖРФ><Индекс>101000</Индекс><КодРегион>77</КодРегион><Город>Москва</Город>"
         "<Улица>Тверская</Улица><Дом>1</Дом><Кварт>5</Кварт></АдрМЖРФ></ПолучДох>";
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

inline std::vector<Certificate> ValidCertificates(int n) {
    std::vector<Certificate> v;
    for (int i = 1; i <= n; ++i) {
        Certificate c;
        c.number = std::to_string(i);
        c.propertyDeduction = (i % 2 == 0);
        v.push_back(c);
    }
    return v;
}

}  // namespace nvtest
