// Whole runs through the automation object with the real companions and the bundled data:
// progress display, a schema that could not be added, a ShowCount below 1.
#include <gtest/gtest.h>

#include "automation/AutomationFixture.h"
#include "controller/NdflBuilder.h"

using namespace com;

namespace {

class Run : public nvtest::HostFixture {
protected:
    Run() : HostFixture(NV_BINARY_DIR "/lib/libbrackwell.so") {}

    // An object set up as a host sets it up, protocol and storage in the work folder.
    LateBound Configured() {
        LateBound o = Create();
        o.Put("IniFile", Variant::FromUtf8(NV_DATA_DIR "/config/Norvane.INI"));
        o.Put("SprPath", Variant::FromUtf8(NV_DATA_DIR "/books"));
        o.Put("KLADRPath", Variant::FromUtf8(NV_DATA_DIR "/kladr"));  // no trailing "/"
        o.Put("LogPath", Variant::FromUtf8(work_.file("протоколы")));
        o.Put("CreateXMLLog", Variant::FromBool(true));
        o.Put("StoragePath", Variant::FromUtf8(work_.file("хранилище")));
        std::filesystem::create_directories(work_.file("хранилище"));
        o.Put("CreateStorage", Variant::FromBool(true));
        return o;
    }
    std::string Input(const std::string& name, const std::vector<nvtest::Certificate>& certs) {
        const std::string path = work_.file(name);
        nvtest::WriteCp1251(path, nvtest::FileXml(certs));
        return path;
    }
    std::string Protocol(const std::string& input) {
        return nvlocale::Cp1251ToUtf8(nvtest::ReadText(work_.file("протоколы/PROT_" + input)));
    }
};

}  // namespace

TEST_F(Run, ProgressEveryShowCountCertificatesThenHidden) {
    LateBound o = Configured();
    o.Put("ShowProcess", Variant::FromBool(true));
    o.Put("ShowCount", Variant::FromI4(5));
    o.Put("Filepath", Variant::FromUtf8(Input("справки.xml", nvtest::ValidCertificates(15))));
    EXPECT_TRUE(o.Call("ParseFile").ToBool()) << NorvaneLog();
    EXPECT_EQ(waits_.log().ShownTexts(),
              (std::vector<std::string>{"Количество обработанных справок: 5",
                                        "Количество обработанных справок: 10",
                                        "Количество обработанных справок: 15"}));
    ASSERT_FALSE(waits_.log().Events().empty());
    EXPECT_EQ(waits_.log().Events().back().kind, vcl::WaitEvent::Hide);
    EXPECT_EQ(o.Get("KLADRPath").ToUtf8(), NV_DATA_DIR "/kladr");  // as put, without the "/"
    EXPECT_EQ(boxes_.Count(), 0u);

    // A step below 1 shows every certificate and does not disturb the run.
    waits_.log().Clear();
    o.Put("ShowCount", Variant::FromI4(0));
    // Other people than the first file's, which the storage holds now.
    o.Put("Filepath", Variant::FromUtf8(Input("три.xml", nvtest::ValidCertificates(3, 100))));
    EXPECT_TRUE(o.Call("ParseFile").ToBool());
    EXPECT_EQ(waits_.log().ShownTexts().size(), 3u);
    EXPECT_NE(Protocol("три.xml").find("<КолДокПрин>3      </КолДокПрин>"), std::string::npos);

    // Switched off again: the next run shows nothing and leaves the window alone.
    waits_.log().Clear();
    o.Put("ShowProcess", Variant::FromBool(false));
    EXPECT_TRUE(o.Call("ParseFile").ToBool());
    for (const auto& e : waits_.log().Events())
        EXPECT_TRUE(e.kind != vcl::WaitEvent::Show && e.kind != vcl::WaitEvent::Hide) << e.text;
}

TEST_F(Run, ASchemaThatCouldNotBeAddedIsNotUsed) {
    LateBound o = Configured();
    EXPECT_THROW(o.Call("AddSchema", {Variant::FromUtf8(work_.file("нет.xsd"))}), ComError);
    nvtest::Certificate longName;
    longName.surname.clear();
    for (int i = 0; i < 61; ++i) longName.surname += "Ж";  // only the schema limits the length
    o.Put("Filepath", Variant::FromUtf8(Input("длинная.xml", {longName})));
    EXPECT_TRUE(o.Call("ParseFile").ToBool());
    EXPECT_NE(Protocol("длинная.xml").find("<КолДокОш>0      </КолДокОш>"), std::string::npos)
        << Protocol("длинная.xml");

    // With the schema added the same certificate is rejected: the check was the schema's.
    o.Call("AddSchema", {Variant::FromUtf8(NV_DATA_DIR "/schema/NDFL2.xsd")});
    EXPECT_TRUE(o.Call("ParseFile").ToBool());
    EXPECT_NE(Protocol("длинная.xml").find("<КолДокОш>1      </КолДокОш>"), std::string::npos)
        << Protocol("длинная.xml");
    EXPECT_EQ(boxes_.Count(), 0u);
}

TEST_F(Run, FileOfThe2005FormatIsFatalWithoutABox) {
    LateBound o = Configured();
    o.Call("AddSchema", {Variant::FromUtf8(NV_DATA_DIR "/schema/NDFL2.xsd")});
    o.Put("Filepath",
          Variant::FromUtf8(NV_DATA_DIR
                            "/examples/ДОХОД-2НДФЛ-7707-7707083893770701001-20060310-1.xml"));
    EXPECT_FALSE(o.Call("ParseFile").ToBool());
    EXPECT_EQ(boxes_.Count(), 0u);
    EXPECT_NE(Protocol("ДОХОД-2НДФЛ-7707-7707083893770701001-20060310-1.xml")
                  .find("<КодОшибки>47</КодОшибки>"),
              std::string::npos);
}
