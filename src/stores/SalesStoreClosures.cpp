#include "stores/SalesStoreClosures.h"

#include "platform/Clock.h"
#include "stores/SalesDb.h"

namespace kv {

bool TSalesStoreClosures::HasOpenFiscalReceiptOlderThan24h(const std::string& AIdCasaMarcat,
                                                           std::string& AFirstReceiptAt) {
    AFirstReceiptAt.clear();
    // 24 real hours back, written as local time: across a daylight-saving
    // change the local text differs by 23 or 25 hours, the elapsed time does not.
    const std::string cutoff = FormatDateTime(TClock::Now() - std::chrono::hours(24));
    auto conn = TSalesDb::NewPooledConnection();
    auto st = conn->Prepare(
        "SELECT MIN(created_at) FROM sales_receipts WHERE id_casa_marcat = :casa AND "
        "fiscal_closure_id IS NULL AND emite_bon_fiscal = 1 AND created_at <= :cutoff");
    st.Bind(":casa", AIdCasaMarcat).Bind(":cutoff", cutoff);
    if (st.Step()) AFirstReceiptAt = st.Text(0);
    return AFirstReceiptAt.find_first_not_of(" \t") != std::string::npos;
}

}  // namespace kv
