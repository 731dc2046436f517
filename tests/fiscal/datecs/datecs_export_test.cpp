/*
 * Runs XML exports of a TDatecsFiscal driver against a fake printer on a pseudo-terminal and
 * checks the saved files, the log and the error text. The driver selects a range, reads a manifest
 * in chunks, then selects and reads the listed documents by name, and saves them in a subfolder
 * that is zipped beside it. TExportRig connects the pair, and its helpers look into the output
 * folder and the printer's journal. The last test calls the file name, attribute and Base64
 * helpers directly, with no printer.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fakes/FakeDatecsPrinter.h"
#include "fiscal/datecs/DatecsFiscal.h"
#include "fiscal/datecs/DatecsXmlExport.h"
#include "platform/AtomicFile.h"
#include "platform/Base64.h"
#include "support/TempDir.h"

namespace {
using namespace kv;
namespace fs = std::filesystem;
using kvtest::TDatecsFault;
using kvtest::TDatecsFaultKind;
using kvtest::TFakeDatecsPrinter;
using kvtest::TFakeDatecsState;
using V = std::vector<std::string>;

struct TExportRig {
    TFakeDatecsPrinter Printer{TFakeDatecsPrinter::TTransport::Pty};
    TDatecsFiscal Driver;
    kvtest::TTempDir Out;
    std::vector<std::string> Log;

    explicit TExportRig(const std::function<void(TFakeDatecsState&)>& setup = nullptr) {
        // Applied before Connect, because the driver reads the printer's identity while connecting
        // and the serial becomes part of the export's name.
        if (setup) Printer.Update(setup);
        // The callback keeps the rig's address, so a rig must stay where it was built.
        Driver.SetOnLog([this](const std::string& l) { Log.push_back(l); });
        Driver.SetTimeoutMs(200);
        Printer.Configure(Driver);
        Driver.Connect();
        // Connecting sends commands of its own. Dropping them makes the first journal entry the
        // export's selection.
        Printer.ClearJournal();
    }
    // Files and folders directly in the output folder.
    V Entries() const {
        V names;
        for (const auto& e : fs::directory_iterator(Out.Path()))
            names.push_back(e.path().filename().string());
        // A directory iterator has no fixed order. Sorting also puts the subfolder before its zip,
        // since the folder name is a prefix of the zip name.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Returns the first folder met, or an empty string when there is none. That is enough as long
    // as a rig runs a single export.
    std::string Subfolder() const {
        for (const auto& e : fs::directory_iterator(Out.Path()))
            if (e.is_directory()) return e.path().string();
        return {};
    }
    V SavedFiles() const {
        V names;
        std::string sub = Subfolder();
        if (sub.empty()) return names;
        for (const auto& e : fs::directory_iterator(sub))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    bool Logged(const std::string& part) const {
        for (const auto& l : Log)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    // Counts chunk reads, which are command 128 with "1" as its sole field. Selections start with
    // "0" and do not match.
    int Reads() const {
        int n = 0;
        for (const auto& c : Printer.Journal())
            if (c.Cmd == 128 && c.Fields == V{"1"}) ++n;
        return n;
    }
};

// Holds every byte value twice, 512 bytes in all, so zeros, line ends and high bytes must survive
// the transfer and the document needs several chunks.
std::string AllBytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
    return s + s;
}

TEST(DatecsExport, ZRangeSavesTheManifestFilesAndZipsThem) {
    const std::string binary = AllBytes();
    TExportRig rig([&](TFakeDatecsState& s) {
        s.Documents = {{"Z0001.p7b", "", 1, binary},
                       {"Z0002.p7b", "raport 2.p7b", 2, "second"},
                       {"Z0003.p7b", "", 3, "out of range"}};
    });
    // Preset so that the check below proves that success clears the text.
    std::string err = "x";
    ASSERT_TRUE(rig.Driver.ExportXMLByZRange(1, 2, rig.Out.Path(), err));
    EXPECT_EQ(err, "");
    // The selection, then one "0 name" per document.
    auto j = rig.Printer.Journal();
    ASSERT_FALSE(j.empty());
    EXPECT_EQ(j[0].Fields, (V{"0", "1", "2"}));
    // Document 2 is saved under its saveas name, document 1 has none and keeps its own, and
    // document 3 lies outside 1-2. Uppercase sorts before lowercase.
    EXPECT_EQ(rig.SavedFiles(), (V{"Z0001.p7b", "raport 2.p7b"}));
    std::string saved;
    ASSERT_TRUE(ReadFile(rig.Subfolder() + "/Z0001.p7b", saved));
    EXPECT_EQ(saved, binary);

    V entries = rig.Entries();
    ASSERT_EQ(entries.size(), 2u);
    const std::string zip = rig.Out.File(entries[1]);
    EXPECT_EQ(entries[1], entries[0] + ".zip");
    // A search from position 0 backwards can match only at the start, so this compares the prefix
    // and leaves the rest of the name open.
    EXPECT_EQ(entries[0].rfind("DT123456_02123456 XML EXP Z1-Z2 ", 0), 0u) << entries[0];
    // Needs the unzip program on the machine. The quotes are required because the name contains
    // spaces.
    EXPECT_EQ(std::system(("unzip -tq '" + zip + "' >/dev/null").c_str()), 0);
    kvtest::TTempDir unpacked;
    ASSERT_EQ(std::system(("unzip -q '" + zip + "' -d '" + unpacked.Path() + "'").c_str()), 0);
    ASSERT_TRUE(ReadFile(unpacked.File("Z0001.p7b"), saved));
    EXPECT_EQ(saved, binary);
    EXPECT_TRUE(rig.Logged("ExportXMLByZRange: Option=0 OK, interval Z1-Z2"));
    EXPECT_TRUE(rig.Logged("ExportXMLByZRange: subfolder arhivat -> " + zip));
}

TEST(DatecsExport, ByDateSelectsWholeDays) {
    TExportRig rig([](TFakeDatecsState& s) { s.Documents = {{"Z0001.p7b", "", 1, "z"}}; });
    TTimePoint from, to;
    ASSERT_TRUE(ParseDateTime("2026-12-01 13:45:10", from));
    ASSERT_TRUE(ParseDateTime("2026-12-15 08:00:00", to));
    std::string err;
    // The folder does not exist yet and is given with a trailing slash. The driver has to create
    // it, or the listing below would throw.
    ASSERT_TRUE(rig.Driver.ExportXMLByDate(from, to, rig.Out.Path() + "/nou/", err)) << err;
    // The times of day are dropped: 13:45:10 widens to the start of the first day and 08:00:00 to
    // the end of the last. The year goes out with two digits.
    EXPECT_EQ(rig.Printer.Journal()[0].Fields, (V{"0", "01-12-26 00:00:00", "15-12-26 23:59:59"}));
    bool found = false;
    for (const auto& e : fs::directory_iterator(rig.Out.Path() + "/nou"))
        found = found || e.path().filename().string().rfind(
                             "DT123456_02123456 XML EXP 01.12.2026-15.12.2026 ", 0) == 0;
    EXPECT_TRUE(found);
}

TEST(DatecsExport, OutcomesOfTroubledExports) {
    struct TCase {
        const char* Name;
        std::function<void(TExportRig&)> Setup;
        bool Ok;
        std::string Error;
        V Saved;  // files in the subfolder; empty: no subfolder at all
    };
    // Makes a setup that replaces the manifest text. The text is captured by value because the
    // returned function outlives this call. Both documents belong to Z 1, outside the 5-6 asked
    // for, so they can be reached only by the names in the manifest.
    auto manifest = [](const std::string& text) {
        return [text](TExportRig& r) {
            r.Printer.Update([&](TFakeDatecsState& s) {
                s.UseManifestOverride = true;
                s.ManifestOverride = text;
                s.Documents = {{"a.p7b", "", 1, "A"}, {"b.p7b", "", 1, "B"}};
            });
        };
    };
    // A partly failed export still returns true, but with a count in the error text. A nameless
    // entry is skipped without being counted as a problem. A manifest with no file entries means
    // "no reports" if it is a list; otherwise it is itself saved, as manifest.xml.
    const TCase cases[] = {
        {"second entry cannot be selected",
         manifest("<list><file name=\"a.p7b\" saveas=\"\"/><file name=\"zz.p7b\"/></list>"),
         true,
         "1 fisier(e) salvate; 1 cu probleme (vezi jurnalul).",
         {"a.p7b"}},
        {"selection refused",
         [](TExportRig& r) {
             TDatecsFault f;
             f.Kind = TDatecsFaultKind::ErrorCode;
             f.Cmd = 128;
             f.Code = -111050;
             r.Printer.AddFault(f);
         },
         false,
         "Eroare la selectarea intervalului de Z (Option=0), cod -111050",
         {}},
        {"list without entries",
         manifest("<?xml version=\"1.0\"?><list>\n</list>"),
         false,
         "Nu exista niciun raport Z (fisier P7B) in intervalul selectat (Z5-Z6).",
         {}},
        {"manifest that is itself the document",
         manifest("<raport>unic</raport>"),
         true,
         "",
         {"manifest.xml"}},
        {"empty saveas keeps the name, empty name is skipped",
         manifest("<file name=\"b.p7b\" saveas=\"\"/><file name=\"\" saveas=\"x\"/>"
                  "<file name=\"a.p7b\" saveas=\"dir/a:1.p7b\"/>"),
         true,
         "",
         {"b.p7b", "dir_a_1.p7b"}},
        {"manifest read fails",
         [](TExportRig& r) {
             TDatecsFault f;
             f.Kind = TDatecsFaultKind::ErrorCode;
             f.Cmd = 128;
             // The selection and the reads share command 128. Skipping one lets the selection
             // pass, so the error hits the first manifest read.
             f.Skip = 1;
             f.Code = -5;
             r.Printer.AddFault(f);
         },
         false,
         "Nu s-a putut citi manifestul: Eroare la citire (Option=1), cod -5",
         {}},
        {"nothing in the range",
         [](TExportRig&) {},
         false,
         "Nu exista niciun raport Z (fisier P7B) in intervalul selectat (Z5-Z6).",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new rig for each case keeps faults, files and log lines from leaking into the next.
        // The setup runs after connecting, so faults meet only the export.
        TExportRig rig;
        c.Setup(rig);
        std::string err;
        EXPECT_EQ(rig.Driver.ExportXMLByZRange(5, 6, rig.Out.Path(), err), c.Ok);
        EXPECT_EQ(err, c.Error);
        EXPECT_EQ(rig.SavedFiles(), c.Saved);
        // A zip exists exactly when something was saved.
        EXPECT_EQ(rig.Entries().size(), c.Saved.empty() ? 0u : 2u);
    }
}

TEST(DatecsExport, ReadingStopsAtTheAnnouncedSizeOrAnEmptyChunk) {
    const std::string doc(100, 'd');  // 48 + 48 + 4 bytes
    // With "abc" the announced size is not a number, so the driver reads on until an empty chunk:
    // 8 reads in total instead of 6.
    for (const char* size : {"", "abc"}) {
        SCOPED_TRACE(size);
        TExportRig rig([&](TFakeDatecsState& s) {
            s.UseManifestOverride = true;
            s.ManifestOverride = "<file name=\"d.p7b\"/>";  // 20 bytes: one chunk
            s.Documents = {{"d.p7b", "", 1, doc}};
            s.AnnouncedSize = size;
        });
        std::string err;
        ASSERT_TRUE(rig.Driver.ExportXMLByZRange(1, 1, rig.Out.Path(), err)) << err;
        std::string saved;
        ASSERT_TRUE(ReadFile(rig.Subfolder() + "/d.p7b", saved));
        EXPECT_EQ(saved, doc);
        // With the size known: manifest 1 + 1 reads, document 1 + 3. Without it
        // each document needs one more read, the empty chunk.
        EXPECT_EQ(rig.Reads(), std::string(size).empty() ? 2 + 4 : 3 + 5);
    }
}

// The slash would otherwise split the name into nested folders. The colon and the slash each
// become an underscore, so DT:12/34 turns into DT_12_34.
TEST(DatecsExport, SerialWithPathCharactersMakesASafeName) {
    TExportRig rig([](TFakeDatecsState& s) {
        s.Serial = "DT:12/34";
        s.Documents = {{"Z0001.p7b", "", 1, "z"}};
    });
    std::string err;
    ASSERT_TRUE(rig.Driver.ExportXMLByZRange(1, 1, rig.Out.Path(), err)) << err;
    V entries = rig.Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].rfind("DT_12_34_02123456 XML EXP Z1-Z1 ", 0), 0u) << entries[0];
}

TEST(DatecsExportHelpers, NamesAttributesAndBase64) {
    using datecs::SafeFileName;
    // Outer spaces are trimmed, inner ones stay, and each forbidden character becomes one
    // underscore. A name with nothing left falls back to "export".
    EXPECT_EQ(SafeFileName("  a\\b/c:d*e?f\"g<h>i|j  "), "a_b_c_d_e_f_g_h_i_j");
    EXPECT_EQ(SafeFileName("   "), "export");
    EXPECT_EQ(SafeFileName("Z 01.p7b"), "Z 01.p7b");

    using datecs::XmlAttrValue;
    const std::string e = "<file name=\"Z1.p7b\" saveas=\"z 1.p7b\" size=\"3\"/>";
    EXPECT_EQ(XmlAttrValue(e, "name"), "Z1.p7b");
    EXPECT_EQ(XmlAttrValue(e, "saveas"), "z 1.p7b");
    EXPECT_EQ(XmlAttrValue(e, "date"), "");
    // A value whose closing quote is absent gives the same empty result as an attribute that is
    // not there.
    EXPECT_EQ(XmlAttrValue("<file name=\"open", "name"), "");

    std::string out;
    // Lengths 0 to 4 cover each padding case. The last string passes its length explicitly,
    // because its leading zero byte would otherwise end it.
    for (const std::string& plain : V{"", "f", "fo", "foo", "foob", std::string("\0\xff\x10", 3)}) {
        ASSERT_TRUE(Base64Decode(Base64Encode(plain), out));
        EXPECT_EQ(out, plain);
    }
    // Three characters do not make a full group of four; the next input has the right length but
    // characters outside the alphabet.
    EXPECT_FALSE(Base64Decode("abc", out));
    EXPECT_FALSE(Base64Decode("a.b!", out));
}

}  // namespace
