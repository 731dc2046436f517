// Where the nomenclature import reads a catalogue from: the rows of the
// source's tables categorii, subcategorii, sectii, tva and produse, already
// taken to the kinds the import works with (whole numbers, decimals, texts;
// the text columns named so below trimmed of white space).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

struct TExtCategorie {
    int64_t Idp = 0, ExtID = 0;
    std::string Denumire;
    int32_t Ord = 0;
};
struct TExtSubcategorie {
    int64_t Idp = 0, ExtID = 0, IdCategorie = 0;
    std::string Denumire;
    int32_t Ord = 0;
};
struct TExtSectie {
    int64_t Idp = 0, ExtID = 0;
    std::string Denumire;
    std::string Codcasa;  // trimmed
};
struct TExtTva {
    int32_t Procent = 0;
    std::string DFiscal;  // trimmed
};
struct TExtProdus {
    int64_t Idp = 0;
    std::string Denumire, Denumire2, Um;
    double Pret = 0, Pretm = 0, Pretd = 0;
    int64_t Categorie = 0, Subcategorie = 0, Sectie = 0, Sectie2 = 0;
    int32_t Tva = 0;
    std::string Tip, Cod1, Cod2, CodIntern;  // trimmed
    int32_t Market = 0, Restaurant = 0, Delivery = 0, Sters = 0;
};

struct TNomSourceRows {
    std::vector<TExtCategorie> Categorii;
    std::vector<TExtSubcategorie> Subcategorii;
    std::vector<TExtSectie> Sectii;
    std::vector<TExtTva> Tva;
    std::vector<TExtProdus> Produse;
};

class INomenclatureSource {
public:
    virtual ~INomenclatureSource() = default;

    // What the service log names the source by ("MySQL host:port/base") and
    // the account it reads as.
    virtual std::string Where() const = 0;
    virtual std::string Account() const = 0;

    // Opens the source for one reading; false with the operator's text of
    // why it could not.
    virtual bool Open(std::string& AError) = 0;
    // Once open: the number of rows of one table, and every row of the five
    // tables. Both raise std::runtime_error with the reason.
    virtual int32_t CountRows(const std::string& ATable) = 0;
    virtual void ReadAll(TNomSourceRows& ARows) = 0;
    // Ends the reading (the connection is let go).
    virtual void Close() = 0;
};

}  // namespace kv
