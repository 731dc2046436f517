// The refusals of writes that break a link between rows: a save that names a
// row that does not exist (400) and a delete of a row that products still
// name (409). Each says which row names which, where the database would only
// answer "FOREIGN KEY constraint failed".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "stores/sales/SalesStoreLinks.h"

namespace kv {

// A row that a write names by id; What names it for the operator
// ("categoria", "clientul").
struct TNamedRow {
    TSalesLinkTable Table;
    int64_t ID;
    const char* What;
};

// "<AWho>: <what> cu id <id> nu exista." for the first row named (id above 0)
// that does not exist; empty when they all do.
std::string MissingRowRefusal(const std::string& AWho, std::initializer_list<TNamedRow> ARows);

// "<ASubject> este <AUsed> de 3 produse - <AAdvice>." while products name the
// row; empty when none does.
std::string InUseRefusal(TSalesLinkTable ATable, int64_t AID, const std::string& ASubject,
                         const char* AUsed, const char* AAdvice);

}  // namespace kv
