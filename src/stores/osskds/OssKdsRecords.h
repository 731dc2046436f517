// Records of the order-display store (kitchen sections, orders sent to the
// kitchen with their lines, kitchen-ticket print attempts).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

struct TOssKdsSection {
    std::string Code;
    std::string Name;
    bool Active = false;
    bool DisplayEnabled = false;
    bool PrintEnabled = false;
    std::string PrinterIP;
    int PrinterPort = 0;
    std::string CreatedAt;
    std::string UpdatedAt;
    // True only when the record was read from a row; a lookup that finds nothing returns a default
    // record, so test this first.
    bool Found = false;
};

// One line handed to CreateOrder.
struct TOssKdsNewLine {
    std::string SectionCode;
    std::string ProductName;
    double Quantity = 1;
    std::string Notes;
    int ServingOrder = 0;
};

struct TOssKdsOrderLine {
    std::string ID;
    std::string OrderID;
    std::string SectionCode;
    std::string ProductName;
    double Quantity = 0;
    std::string Notes;
    std::string LineStatus;
    int ServingOrder = 0;
    std::string CreatedAt;
    std::string UpdatedAt;
};

struct TOssKdsOrder {
    std::string ID;
    std::string OrderNumber;
    std::string Status;
    // LoadOrder fills these sorted by serving order, then by creation time.
    std::vector<TOssKdsOrderLine> Lines;
    std::string CreatedAt;
    std::string UpdatedAt;
    // Same rule as for sections: false means that no order has the requested id.
    bool Found = false;
};

// Keeps its own copy of the section name and printer address, so later changes to the section
// leave past attempts as they were logged. The order number does follow RenameOrderNumber.
struct TOssKdsPrintLog {
    int64_t ID = 0;
    std::string OrderID;
    std::string OrderNumber;
    std::string SectionCode;
    std::string SectionName;
    std::string PrinterIP;
    int PrinterPort = 0;
    int LineCount = 0;
    bool Success = false;
    std::string ErrorMessage;
    std::string PrinterStatus;
    std::string CreatedAt;
};

}  // namespace kv
