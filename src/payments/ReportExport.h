// A terminal's transaction report saved as a spreadsheet workbook (an Office
// Open XML package zipped by hand) or as an SQLite database file. Both answer
// true when the file is complete and throw std::runtime_error with the reason
// for every failure; neither answers false.
#pragma once

#include <cstdint>
#include <string>

#include "payments/PaymentProvider.h"

namespace kv {

class TReportExport {
public:
    static bool ExportXLSX(const TTransRecordArray& Records, const std::string& FileName);
    static bool ExportSQLite(const TTransRecordArray& Records, const std::string& FileName);

    // The names the two exports give to a record's coded fields.
    static std::string TransTypeName(std::int32_t TransType);
    static std::string TransResultName(std::int32_t Result);
    static std::string PayInterfaceName(std::int32_t PayInterface);

    // The sheet part of the workbook ("xl/worksheets/sheet1.xml"), rows last
    // record first; shared with the benchmark, which zips the same bytes.
    static std::string SheetXml(const TTransRecordArray& Records);
};

}  // namespace kv
