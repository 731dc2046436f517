// The sales store: every operation on the sales database, process-wide, no
// instances. Each area of operations is a class of static members in its own
// files; TSalesStore inherits them all so callers write
// TSalesStore::NextOrderNr(...). A new area is added as one more base class.
#pragma once

#include <functional>
#include <string>

#include "stores/sales/SalesStoreLinks.h"
#include "stores/sales/SalesStoreSettings.h"
#include "stores/sales/SalesStoreUsers.h"
#include "stores/sales/cash/SalesStoreCash.h"
#include "stores/sales/cash/SalesStoreClosures.h"
#include "stores/sales/cash/SalesStoreZReport.h"
#include "stores/sales/catalogue/SalesStoreCatalog.h"
#include "stores/sales/catalogue/SalesStoreNomenclatures.h"
#include "stores/sales/catalogue/SalesStorePrices.h"
#include "stores/sales/catalogue/SalesStoreProducts.h"
#include "stores/sales/delivery/SalesStoreDelivery.h"
#include "stores/sales/parties/SalesStoreClients.h"
#include "stores/sales/parties/SalesStoreInvoices.h"
#include "stores/sales/receipts/SalesStorePending.h"
#include "stores/sales/receipts/SalesStoreQueries.h"
#include "stores/sales/receipts/SalesStoreReceipts.h"

namespace kv {

class TSalesStore : public TSalesStoreSettings,
                    public TSalesStoreUsers,
                    public TSalesStoreClosures,
                    public TSalesStoreReceipts,
                    public TSalesStoreQueries,
                    public TSalesStorePending,
                    public TSalesStoreNomenclatures,
                    public TSalesStoreCatalog,
                    public TSalesStoreProducts,
                    public TSalesStorePrices,
                    public TSalesStoreCash,
                    public TSalesStoreZReport,
                    public TSalesStoreClients,
                    public TSalesStoreInvoices,
                    public TSalesStoreDelivery,
                    public TSalesStoreLinks {
public:
    // Opens the database at the path (created when missing) and applies every
    // migration not yet recorded. Once per process: after a successful run,
    // later calls return at once. Raises on failure, leaving the store
    // uninitialised so that a later call tries again. `failMigrationAt`
    // makes that migration fail after its change ran, as a failed start does
    // (tests); without it, KESTROVA_TEST_FAIL_MIGRATION does the same for a
    // whole service process.
    static void Init(const std::string& dbPath, int failMigrationAt = 0);
    // The service start's step: Init with the file beside the executable,
    // then the two "[Baza vanzari] " log lines (path, diagnostic) through the
    // given log sink (the service log when none is given).
    static void Init();
    static void OpenForService(const std::function<void(const std::string&)>& log);
    static bool Initialized();
    static std::string DBPath();

    // Tests: forget the initialised state and close every connection, so the
    // next Init opens another file.
    static void ResetForTests();
};

}  // namespace kv
