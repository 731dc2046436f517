// Taking over a catalogue kept elsewhere (tables categorii, subcategorii,
// sectii, tva and produse of a nomenclature source: an external MySQL
// database in the service): a preview that counts what the source holds, and
// the import, which reads every source row into memory, makes a safety
// backup of the local nomenclatures, empties the local catalogue and
// rebuilds it from the source with new local ids through the sales store.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "stores/sales/maintenance/NomenclatureSource.h"

namespace kv {

class TOssKdsStore;

struct TNomImportPreview {
    bool Success = false;
    std::string ErrorMsg;
    int32_t CategoriiCount = 0;
    int32_t SubcategoriiCount = 0;
    int32_t SectiiCount = 0;
    int32_t ProduseCount = 0;
    int32_t TvaCount = 0;
};

struct TNomImportResult {
    bool Success = false;
    std::string ErrorMsg;
    // The safety backup's token, set as soon as the backup exists.
    std::string BackupFileToken;
    int32_t CategoriiImportate = 0;
    int32_t SubcategoriiImportate = 0;
    int32_t SectiiImportate = 0;
    int32_t ProduseImportate = 0;
    int32_t ProduseSarite = 0;
    int32_t TvaImportate = 0;
    std::string TvaConfigNotice;
    std::vector<std::string> Warnings;
};

// One object per service: it holds the mark of the import that runs, so a
// second one is refused while it does.
class TNomenclatoareImportStore {
public:
    TNomenclatoareImportStore() = default;
    TNomenclatoareImportStore(const TNomenclatoareImportStore&) = delete;
    TNomenclatoareImportStore& operator=(const TNomenclatoareImportStore&) = delete;

    static TNomImportPreview PreviewExternalNomenclature(INomenclatureSource& ASource);
    // Empties the local catalogue tables in one transaction under the sales
    // database's write lock; VAT rates, types and the other lists stay.
    static bool ClearLocalNomenclature(std::string& AError);
    // One import at a time: a second one while another runs is refused
    // before anything is read or written. The new sections are mirrored into
    // the order-display store given (null: none), as the sales store does.
    TNomImportResult ImportExternalNomenclature(INomenclatureSource& ASource,
                                                TOssKdsStore* AOrderDisplays);
    // The safety backup of a token, or empty when the token is malformed or
    // the file does not exist.
    static std::string ImportBackupPath(const std::string& AToken);
    // True while an import runs.
    bool ImportRunning() const;

private:
    std::atomic<bool> FImportRunning{false};
};

}  // namespace kv
