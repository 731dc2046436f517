/*
 * Feeds stored logo values, as upload paths, full URLs, padded names and unusable ones, to the
 * path lookup and compares each result with a path under a temporary home.
 */
#include <gtest/gtest.h>

#include <string>

#include "invoicing/InvoiceLogo.h"
#include "platform/Paths.h"
#include "support/TempDir.h"

using namespace kv;

namespace {

TEST(InvoiceLogo, LocalPathIsTheFileNameInTheInvoiceUploads) {
    kvtest::TTempDir dir;
    TPaths::SetHomeForTests(dir.Path());
    // No file is written here, so the expected path must come from the text alone.
    const std::string logo = dir.Path() + "/Web/uploads/facturi/logo.png";
    struct Case {
        const char* value;
        std::string path;
    } cases[] = {
        {"/uploads/facturi/logo.png", logo},
        {"http://10.0.0.5:8080/uploads/facturi/logo.png", logo},
        {" logo.png ", logo},
        {"/uploads/facturi/", ""},
        {"   ", ""},
        {"", ""},
        // Names that would leave the folder give no logo.
        {"/uploads/facturi/..", ""},
        {"C:\\poze\\logo.png", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(InvoiceLogoLocalPath(c.value), c.path) << c.value;
    TPaths::SetHomeForTests("");
}

}  // namespace
