// Libraries opened on first use: the loader wrapper itself, and the running
// service, which must start without printing, PDF and picture libraries and
// open them when a document is drawn.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/LazyLibrary.h"
#include "stores/sales/SalesStore.h"
#include "support/ServiceProcess.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

std::string ThrownText(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

TEST(LazyLibrary, ALibraryOrFunctionNotFoundThrowsNamingItEveryTime) {
    TLazyLibrary missing("libkestrova-nowhere.so.7");
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string text = ThrownText([&] { missing.Handle(); });
        EXPECT_EQ(text.rfind("Biblioteca libkestrova-nowhere.so.7 nu poate fi incarcata: ", 0), 0u)
            << text;
        // The loader's own reason follows.
        EXPECT_NE(text.find("libkestrova-nowhere.so.7: cannot open shared object file"),
                  std::string::npos)
            << text;
    }
    TLazyLibrary math("libm.so.6");
    const std::string text = ThrownText([&] { math.Symbol("kv_no_such_function"); });
    EXPECT_EQ(text.rfind("Functia kv_no_such_function lipseste din biblioteca libm.so.6: ", 0), 0u)
        << text;
}

TEST(LazyLibrary, AFunctionFoundByNameIsTheLibrarysOwn) {
    TLazyLibrary math("libm.so.6");
    const auto cosine = LazySymbol<double (*)(double)>(math, "cos");
    EXPECT_EQ(cosine(0.0), 1.0);
    void* loaded = dlopen("libm.so.6", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(math.Handle(), loaded);
    EXPECT_EQ(reinterpret_cast<void*>(cosine), dlsym(loaded, "cos"));
    dlclose(loaded);
}

// Threads that all ask for a library no one has loaded yet get one handle,
// and the library is opened once: a single close unloads it again.
TEST(LazyLibrary, FirstUseFromManyThreadsAtOnceOpensTheLibraryOnce) {
    // The CUPS client: not linked into the tests, and unloaded by its last close.
    const char* const soname = "libcups.so.2";
    ASSERT_EQ(dlopen(soname, RTLD_NOW | RTLD_NOLOAD), nullptr) << "already loaded";
    TLazyLibrary library(soname);
    constexpr int kThreads = 8;
    std::atomic<int> waiting{kThreads};
    std::vector<void*> handles(kThreads), functions(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) {
            }
            handles[i] = library.Handle();
            functions[i] = library.Symbol("ippPort");
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_NE(handles[i], nullptr);
        EXPECT_EQ(handles[i], handles[0]) << i;
        EXPECT_EQ(functions[i], functions[0]) << i;
    }
    EXPECT_NE(functions[0], nullptr);
    ASSERT_EQ(dlclose(handles[0]), 0);
    EXPECT_EQ(dlopen(soname, RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "still loaded after one close: opened more than once";
}

// The libraries of printing, PDFs and pictures mapped into a process, by
// file name. libcurl is left out: the EUR rate feed's first reading, made by
// a background thread as soon as the service serves, opens it.
std::set<std::string> DocumentLibrariesMapped(pid_t pid) {
    std::set<std::string> names;
    for (const auto& file : kvtest::MappedFiles(pid)) {
        const std::string name = file.substr(file.rfind('/') + 1);
        for (const char* prefix :
             {"libcups.", "libcairo.", "libpango-", "libpangocairo-", "libgdk_pixbuf-"})
            if (name.rfind(prefix, 0) == 0) names.insert(prefix);
    }
    return names;
}

// Signs a user in and asks for a cash disposition, a PDF drawn by cairo and
// pango: the reply.
kvtest::THttpReply CashDispositionPdf(const kvtest::TServiceProcess& svc) {
    TSalesStore::ResetForTests();
    TSalesStore::Init(svc.Home() + "/kestrova_sales.sqlite3");
    TSalesStore::SetSaleUserModules(TSalesStore::CreateSaleUser("ana", "p1", "User"), {"market"});
    TSalesStore::ResetForTests();
    const auto login = svc.Post("/sale/login", R"({"username":"ana","password":"p1"})");
    EXPECT_EQ(login.Status, 200) << login.Body;
    const kvtest::THeaderList session = {{"X-Sale-Token", login.Json().value("token", "")}};
    const auto created = svc.Post(
        "/sale/cash-movements/create",
        R"({"tip":"Incasare","idCasaMarcat":"A","suma":12.5,"explicatie":"fond de rulment"})",
        session);
    EXPECT_EQ(created.Status, 200) << created.Body;
    return svc.Get(
        "/sale/cash-movements/report/pdf?id=" + std::to_string(created.Json().value("id", 0)),
        session);
}

TEST(LazyLibraryService, StartsWithoutTheDocumentLibrariesAndOpensThemForAPdf) {
    kvtest::TServiceProcess svc;
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();
    for (const auto& name : DocumentLibrariesMapped(svc.Pid()))
        ADD_FAILURE() << name << "* mapped by the service at start";

    const auto pdf = CashDispositionPdf(svc);
    EXPECT_EQ(pdf.Status, 200) << pdf.Body.substr(0, 300);
    EXPECT_EQ(pdf.Body.rfind("%PDF-", 0), 0u);
    const std::set<std::string> afterPdf = DocumentLibrariesMapped(svc.Pid());
    for (const char* prefix : {"libcairo.", "libpango-", "libpangocairo-"})
        EXPECT_TRUE(afterPdf.count(prefix)) << prefix << " not mapped after a PDF";
    // Nothing printed, no picture read.
    EXPECT_FALSE(afterPdf.count("libcups."));
    EXPECT_EQ(svc.Stop(), 0) << svc.Output();
}

// A shop without one of these packages still runs its tills: the service
// starts, and only the calls that need a missing library fail, naming it.
TEST(LazyLibraryService, MissingLibrariesFailOnlyTheCallsThatNeedThem) {
    // Files of the libraries' names that are no libraries, found first.
    kvtest::TTempDir broken;
    for (const char* soname : {"libcurl.so.4", "libcups.so.2", "libcairo.so.2", "libpango-1.0.so.0",
                               "libpangocairo-1.0.so.0", "libgdk_pixbuf-2.0.so.0"})
        std::ofstream(broken.File(soname)).put('\n');
    kvtest::TServiceOptions opt;
    opt.Env.push_back({"LD_LIBRARY_PATH", broken.Path()});
    kvtest::TServiceProcess svc(opt);
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();

    const auto pdf = CashDispositionPdf(svc);
    EXPECT_EQ(pdf.Status, 500);
    EXPECT_NE(pdf.Body.find("Biblioteca libcairo.so.2 nu poate fi incarcata: " + broken.Path()),
              std::string::npos)
        << pdf.Body;
    // The EUR rate feed, read once the service serves, reports its failed
    // reading and the service carries on.
    EXPECT_TRUE(svc.WaitLog("Biblioteca libcurl.so.4 nu poate fi incarcata")) << svc.LogText();
    EXPECT_EQ(svc.Get("/status").Status, 200);
    EXPECT_EQ(svc.Stop(), 0) << svc.Output();
}

}  // namespace
