// The nomenclature import's source in an external MySQL (or MariaDB)
// database, read through the platform's MySQL client. All the reading of one
// opening together is bounded by the reading wait, however steadily the
// server trickles its bytes.
#pragma once

#include <memory>
#include <string>

#include "stores/sales/maintenance/NomenclatureSource.h"

namespace kv {

struct TNomImportConnParams {
    std::string Host;
    std::string Port;  // empty: "3306"
    std::string Database;
    std::string Username;
    std::string Password;
};

class TMySqlNomenclatureSource : public INomenclatureSource {
public:
    // Names of the waits (registry of platform/Timeouts.h), in milliseconds;
    // the client library counts whole seconds, so a wait is rounded up.
    static constexpr const char* ConnectTimeoutName = "nomimport.mysql.connect";
    static constexpr int ConnectTimeoutDefaultMs = 15000;
    // All the reading of a preview or an import together, once connected
    // (and the longest wait of any one read or write).
    static constexpr const char* ReadTimeoutName = "nomimport.mysql.read";
    static constexpr int ReadTimeoutDefaultMs = 60000;

    explicit TMySqlNomenclatureSource(TNomImportConnParams AParams);
    ~TMySqlNomenclatureSource() override;

    std::string Where() const override;
    std::string Account() const override;
    bool Open(std::string& AError) override;
    int32_t CountRows(const std::string& ATable) override;
    void ReadAll(TNomSourceRows& ARows) override;
    void Close() override;

private:
    class TReading;
    TNomImportConnParams FParams;
    std::unique_ptr<TReading> FReading;
};

}  // namespace kv
