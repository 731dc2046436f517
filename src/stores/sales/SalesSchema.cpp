/*
 * Holds the whole history of the sales database schema as one ordered list of numbered SQL steps
 * and hands it out in two forms: a read-only view and a ready migration runner. The steps build on
 * each other, from the first tables through added columns, seeded rows and rebuilt indexes to the
 * triggers that keep closure snapshots and cash totals. SalesApplyAllMigrations makes a runner
 * over the list and applies it to a connection. The failAt number travels through these functions
 * unread; SalesMigrationFailureFromEnvironment can supply it from an environment variable.
 */
#include "stores/sales/SalesSchema.h"

#include <cstdlib>
#include <vector>

namespace kv {
namespace {

// Numbers 148 and 149 were never used.
// clang-format off
const std::vector<TMigration> kMigrations = {
    {1, "Creare tabel sections",
     "CREATE TABLE sections (id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT UNIQUE NOT NULL, name TEXT NOT NULL, active INTEGER NOT NULL DEFAULT 1, created_at TEXT, updated_at TEXT)"},
    {2, "Creare tabel categories",
     "CREATE TABLE categories (id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT UNIQUE NOT NULL, name TEXT NOT NULL, active INTEGER NOT NULL DEFAULT 1, created_at TEXT, updated_at TEXT)"},
    {3, "Creare tabel subcategories",
     "CREATE TABLE subcategories (id INTEGER PRIMARY KEY AUTOINCREMENT, category_id INTEGER NOT NULL REFERENCES categories(id), code TEXT UNIQUE NOT NULL, name TEXT NOT NULL, active INTEGER NOT NULL DEFAULT 1, created_at TEXT, updated_at TEXT)"},
    {4, "Creare tabel products",
     "CREATE TABLE products (id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT UNIQUE NOT NULL, name TEXT NOT NULL, subcategory_id INTEGER REFERENCES subcategories(id), section_id INTEGER REFERENCES sections(id), price REAL NOT NULL DEFAULT 0, vat_class TEXT NOT NULL DEFAULT 'B', active INTEGER NOT NULL DEFAULT 1, created_at TEXT, updated_at TEXT)"},
    {5, "Index cautare produse dupa sectie",
     "CREATE INDEX idx_products_section ON products(section_id)"},
    {6, "Index cautare produse dupa subcategorie",
     "CREATE INDEX idx_products_subcategory ON products(subcategory_id)"},
    {7, "Index cautare subcategorii dupa categorie",
     "CREATE INDEX idx_subcategories_category ON subcategories(category_id)"},
    {8, "Creare tabel sales_settings",
     "CREATE TABLE sales_settings (key TEXT PRIMARY KEY, value TEXT, updated_at TEXT)"},
    {9, "Creare tabel sale_users",
     "CREATE TABLE sale_users (id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT UNIQUE NOT NULL, password_hash TEXT NOT NULL, role TEXT NOT NULL DEFAULT 'casier', nfc_card_id TEXT, active INTEGER NOT NULL DEFAULT 1, created_at TEXT, updated_at TEXT)"},
    {10, "Index cautare utilizator dupa card NFC",
     "CREATE INDEX idx_sale_users_nfc ON sale_users(nfc_card_id)"},
    {11, "Categorii - adaugare uuid/ord/img",
     "ALTER TABLE categories ADD COLUMN uuid TEXT"},
    {12, "Categorii - adaugare ord",
     "ALTER TABLE categories ADD COLUMN ord INTEGER NOT NULL DEFAULT 0"},
    {13, "Categorii - adaugare img",
     "ALTER TABLE categories ADD COLUMN img TEXT"},
    {14, "Subcategorii - adaugare uuid",
     "ALTER TABLE subcategories ADD COLUMN uuid TEXT"},
    {15, "Subcategorii - adaugare ord",
     "ALTER TABLE subcategories ADD COLUMN ord INTEGER NOT NULL DEFAULT 0"},
    {16, "Subcategorii - adaugare img",
     "ALTER TABLE subcategories ADD COLUMN img TEXT"},
    {17, "Sectii - adaugare uuid",
     "ALTER TABLE sections ADD COLUMN uuid TEXT"},
    {18, "Sectii - adaugare img",
     "ALTER TABLE sections ADD COLUMN img TEXT"},
    {19, "Sectii - adaugare dfiscal",
     "ALTER TABLE sections ADD COLUMN dfiscal TEXT"},
    {20, "Sectii - adaugare idosskds",
     "ALTER TABLE sections ADD COLUMN idosskds INTEGER"},
    {21, "Sectii - adaugare ord",
     "ALTER TABLE sections ADD COLUMN ord INTEGER NOT NULL DEFAULT 0"},
    {22, "Tipuri de produse - creare tabel",
     "CREATE TABLE product_types (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, c1 TEXT, c2 TEXT, c3 TEXT, reserved INTEGER NOT NULL DEFAULT 0, uuid TEXT, active INTEGER NOT NULL DEFAULT 1, created_at TEXT, updated_at TEXT)"},
    {23, "Tipuri de produse - populare rezervate",
     "INSERT INTO product_types (name, c1, c2, c3, reserved, uuid, active, created_at, updated_at) VALUES ('Marfuri', '371', '', '', 1, 'HBRPOIG8F1CBFNO', 1, datetime('now'), datetime('now')), ('Materii Prime', '301', '1', '', 1, '6B9M80O2RAK1VRJ', 1, datetime('now'), datetime('now')), ('Retete', '345', '', '', 1, 'NVGFYGWWQC38HYF', 1, datetime('now'), datetime('now')), ('Servicii', '704', '', '', 1, '9SXMECOSFOGYR3X', 1, datetime('now'), datetime('now')), ('Subretete', '345', '', '', 1, 'KXWNREK8PK3YR9O', 1, datetime('now'), datetime('now')), ('Consumabile', '301', '2', '', 1, 'UDOCUZRENUN5Z3J', 1, datetime('now'), datetime('now'))"},
    {24, "Sectii - adaugare idosskds_code",
     "ALTER TABLE sections ADD COLUMN idosskds_code TEXT"},
    {25, "Clienti - creare tabel",
     "CREATE TABLE clients (id INTEGER PRIMARY KEY AUTOINCREMENT, type TEXT NOT NULL CHECK(type IN ('J','F')), uuid TEXT, name TEXT NOT NULL, phone TEXT, cnp_encrypted TEXT, cui TEXT, nr_reg_com TEXT, active INTEGER NOT NULL DEFAULT 1, created_at TEXT, updated_at TEXT)"},
    {26, "Client addresses - creare tabel",
     "CREATE TABLE client_addresses (id INTEGER PRIMARY KEY AUTOINCREMENT, client_id INTEGER NOT NULL REFERENCES clients(id) ON DELETE CASCADE, address TEXT, judet_id INTEGER REFERENCES judete(id), localitate_id INTEGER REFERENCES localitati(id), zona TEXT, reper TEXT, interfon TEXT, is_default INTEGER NOT NULL DEFAULT 0, active INTEGER NOT NULL DEFAULT 1, ord INTEGER NOT NULL DEFAULT 0, created_at TEXT, updated_at TEXT)"},
    {27, "Client addresses - index client_id",
     "CREATE INDEX idx_client_addresses_client ON client_addresses(client_id)"},
    {28, "Client invoicing links - creare tabel",
     "CREATE TABLE client_invoicing_links (id INTEGER PRIMARY KEY AUTOINCREMENT, client_fizic_id INTEGER NOT NULL REFERENCES clients(id) ON DELETE CASCADE, client_juridic_id INTEGER NOT NULL REFERENCES clients(id) ON DELETE CASCADE, created_at TEXT)"},
    {29, "Client invoicing links - index",
     "CREATE INDEX idx_civl_fizic ON client_invoicing_links(client_fizic_id)"},
    {30, "Clienti - adaugare phone_encrypted",
     "ALTER TABLE clients ADD COLUMN phone_encrypted TEXT"},
    {31, "Clienti - adaugare email_encrypted",
     "ALTER TABLE clients ADD COLUMN email_encrypted TEXT"},
    {32, "Clienti - adaugare judet_id",
     "ALTER TABLE clients ADD COLUMN judet_id INTEGER"},
    {33, "Clienti - adaugare localitate_id",
     "ALTER TABLE clients ADD COLUMN localitate_id INTEGER"},
    {34, "Clienti - adaugare address",
     "ALTER TABLE clients ADD COLUMN address TEXT"},
    {35, "Clienti - adaugare iban",
     "ALTER TABLE clients ADD COLUMN iban TEXT"},
    {36, "Clienti - adaugare banca",
     "ALTER TABLE clients ADD COLUMN banca TEXT"},
    {37, "Clienti - adaugare discount_percent",
     "ALTER TABLE clients ADD COLUMN discount_percent REAL NOT NULL DEFAULT 0"},
    {38, "Client addresses - adaugare phone_encrypted",
     "ALTER TABLE client_addresses ADD COLUMN phone_encrypted TEXT"},
    {39, "Produse - adaugare name2",
     "ALTER TABLE products ADD COLUMN name2 TEXT"},
    {40, "Produse - adaugare unit_measure",
     "ALTER TABLE products ADD COLUMN unit_measure TEXT"},
    {41, "Produse - adaugare product_type_id",
     "ALTER TABLE products ADD COLUMN product_type_id INTEGER REFERENCES product_types(id)"},
    {42, "Produse - adaugare category_id",
     "ALTER TABLE products ADD COLUMN category_id INTEGER REFERENCES categories(id)"},
    {43, "Produse - adaugare internal_code",
     "ALTER TABLE products ADD COLUMN internal_code TEXT"},
    {44, "Produse - adaugare sku_code",
     "ALTER TABLE products ADD COLUMN sku_code TEXT"},
    {45, "Produse - adaugare plu_code",
     "ALTER TABLE products ADD COLUMN plu_code TEXT"},
    {46, "Produse - adaugare scale_enabled",
     "ALTER TABLE products ADD COLUMN scale_enabled INTEGER NOT NULL DEFAULT 0"},
    {47, "Produse - adaugare cpv_id",
     "ALTER TABLE products ADD COLUMN cpv_id INTEGER REFERENCES coduricpv(id)"},
    {48, "Produse - adaugare nc_id",
     "ALTER TABLE products ADD COLUMN nc_id INTEGER REFERENCES codurinc(id)"},
    {49, "Produse - adaugare sgr_product_id",
     "ALTER TABLE products ADD COLUMN sgr_product_id INTEGER REFERENCES products(id)"},
    {50, "Produse - adaugare gestiune_enabled",
     "ALTER TABLE products ADD COLUMN gestiune_enabled INTEGER NOT NULL DEFAULT 0"},
    {51, "Produse - adaugare gestiune_product_id",
     "ALTER TABLE products ADD COLUMN gestiune_product_id INTEGER REFERENCES products(id)"},
    {52, "Produse - adaugare display_order",
     "ALTER TABLE products ADD COLUMN display_order INTEGER NOT NULL DEFAULT 0"},
    {53, "Produse - adaugare is_favorite",
     "ALTER TABLE products ADD COLUMN is_favorite INTEGER NOT NULL DEFAULT 0"},
    {54, "Produse - adaugare is_special",
     "ALTER TABLE products ADD COLUMN is_special INTEGER NOT NULL DEFAULT 0"},
    {55, "Produse - adaugare uuid",
     "ALTER TABLE products ADD COLUMN uuid TEXT"},
    {56, "Product module prices - creare tabel",
     "CREATE TABLE product_module_prices (id INTEGER PRIMARY KEY AUTOINCREMENT, product_id INTEGER NOT NULL REFERENCES products(id) ON DELETE CASCADE, module TEXT NOT NULL CHECK(module IN ('market','restaurant','delivery','facturare','hotel')), enabled INTEGER NOT NULL DEFAULT 0, price REAL NOT NULL DEFAULT 0, discount_type TEXT NOT NULL DEFAULT '' CHECK(discount_type IN ('','percent','value')), discount_value REAL NOT NULL DEFAULT 0)"},
    {57, "Product module prices - index unic produs+modul",
     "CREATE UNIQUE INDEX idx_pmp_product_module ON product_module_prices(product_id, module)"},
    {58, "Product price tiers - creare tabel",
     "CREATE TABLE product_price_tiers (id INTEGER PRIMARY KEY AUTOINCREMENT, product_id INTEGER NOT NULL REFERENCES products(id) ON DELETE CASCADE, min_quantity REAL NOT NULL, price REAL NOT NULL, ord INTEGER NOT NULL DEFAULT 0)"},
    {59, "Product price tiers - index produs",
     "CREATE INDEX idx_ppt_product ON product_price_tiers(product_id)"},
    {60, "Product barcodes - creare tabel",
     "CREATE TABLE product_barcodes (id INTEGER PRIMARY KEY AUTOINCREMENT, product_id INTEGER NOT NULL REFERENCES products(id) ON DELETE CASCADE, barcode TEXT NOT NULL, created_at TEXT)"},
    {61, "Product barcodes - index produs",
     "CREATE INDEX idx_pb_product ON product_barcodes(product_id)"},
    {62, "Product barcodes - index cod (cautare rapida la scanare)",
     "CREATE INDEX idx_pb_barcode ON product_barcodes(barcode)"},
    {63, "Product alt names - creare tabel",
     "CREATE TABLE product_alt_names (id INTEGER PRIMARY KEY AUTOINCREMENT, product_id INTEGER NOT NULL REFERENCES products(id) ON DELETE CASCADE, alt_name TEXT NOT NULL)"},
    {64, "Product alt names - index produs",
     "CREATE INDEX idx_pan_product ON product_alt_names(product_id)"},
    {65, "Product extra sections - creare tabel",
     "CREATE TABLE product_extra_sections (id INTEGER PRIMARY KEY AUTOINCREMENT, product_id INTEGER NOT NULL REFERENCES products(id) ON DELETE CASCADE, section_id INTEGER NOT NULL REFERENCES sections(id))"},
    {66, "Product extra sections - index produs",
     "CREATE INDEX idx_pes_product ON product_extra_sections(product_id)"},
    {67, "Produse - adaugare section2_id (sectie in completare)",
     "ALTER TABLE products ADD COLUMN section2_id INTEGER REFERENCES sections(id)"},
    {68, "Tipuri de produse - adaugare tip rezervat SGR",
     "INSERT INTO product_types (name, c1, c2, c3, reserved, uuid, active, created_at, updated_at) VALUES ('SGR', '', '', '', 1, 'QF2NPZH5C0T836L', 1, datetime('now'), datetime('now'))"},
    {69, "Product extra sections - eliminare tabel invechit",
     "DROP TABLE product_extra_sections"},
    {70, "Product price tiers - adaugare modul de vanzare",
     "ALTER TABLE product_price_tiers ADD COLUMN module TEXT NOT NULL DEFAULT 'market'"},
    {71, "Product price tiers - index produs+modul",
     "CREATE INDEX idx_ppt_product_module ON product_price_tiers(product_id, module)"},
    {72, "Cote TVA - creare tabel",
     "CREATE TABLE tva_rates (id INTEGER PRIMARY KEY AUTOINCREMENT, denumire TEXT NOT NULL DEFAULT '', procent REAL NOT NULL DEFAULT 0, dfiscal TEXT NOT NULL, categorie_efactura TEXT NOT NULL DEFAULT 'S' CHECK(categorie_efactura IN ('S','E','AE','O','')), motiv_scutire TEXT NOT NULL DEFAULT '', cod_motiv_scutire TEXT NOT NULL DEFAULT '', active INTEGER NOT NULL DEFAULT 1, ord INTEGER NOT NULL DEFAULT 0, created_at TEXT, updated_at TEXT)"},
    {73, "Cote TVA - index unic dfiscal",
     "CREATE UNIQUE INDEX idx_tva_rates_dfiscal ON tva_rates(dfiscal)"},
    {74, "Moduri de incasare - creare tabel",
     "CREATE TABLE payment_modes (id INTEGER PRIMARY KEY AUTOINCREMENT, denumire TEXT NOT NULL DEFAULT '', tip_plata TEXT NOT NULL DEFAULT 'otherMethods', cod_plata INTEGER NOT NULL DEFAULT -1, pos_bancar INTEGER NOT NULL DEFAULT 0, emite_bon_fiscal INTEGER NOT NULL DEFAULT 1, protejat INTEGER NOT NULL DEFAULT 0, active INTEGER NOT NULL DEFAULT 1, ord INTEGER NOT NULL DEFAULT 0, created_at TEXT, updated_at TEXT)"},
    {75, "Moduri de incasare - Numerar si Card (protejate)",
     "INSERT INTO payment_modes (denumire, tip_plata, cod_plata, pos_bancar, emite_bon_fiscal, protejat, active, ord, created_at, updated_at) VALUES ('Numerar', 'cash', -1, 0, 1, 1, 1, 0, datetime('now'), datetime('now')), ('Card', 'card', -1, 0, 1, 1, 1, 1, datetime('now'), datetime('now'))"},
    {76, "Moduri de incasare - adaugare cod_device",
     "ALTER TABLE payment_modes ADD COLUMN cod_device INTEGER NOT NULL DEFAULT -1"},
    {77, "Moduri de incasare - cod_plata fix pentru Numerar/Card",
     "UPDATE payment_modes SET cod_plata = CASE tip_plata WHEN 'cash' THEN 1 WHEN 'card' THEN 2 ELSE cod_plata END WHERE protejat = 1"},
    {78, "Produse - adaugare img",
     "ALTER TABLE products ADD COLUMN img TEXT"},
    {79, "Sectii - adaugare culoare",
     "ALTER TABLE sections ADD COLUMN color TEXT"},
    {80, "Categorii - adaugare culoare",
     "ALTER TABLE categories ADD COLUMN color TEXT"},
    {81, "Subcategorii - adaugare culoare",
     "ALTER TABLE subcategories ADD COLUMN color TEXT"},
    {82, "Produse - adaugare culoare",
     "ALTER TABLE products ADD COLUMN color TEXT"},
    {83, "Bonuri de vanzare - creare tabel",
     "CREATE TABLE sales_receipts (id INTEGER PRIMARY KEY AUTOINCREMENT, uuid TEXT, username TEXT NOT NULL DEFAULT '', sale_module TEXT NOT NULL DEFAULT '', pos_nr TEXT NOT NULL DEFAULT '', store_nr TEXT NOT NULL DEFAULT '', payment_mode_id INTEGER NOT NULL DEFAULT 0, payment_mode_name TEXT NOT NULL DEFAULT '', emite_bon_fiscal INTEGER NOT NULL DEFAULT 0, total REAL NOT NULL DEFAULT 0, fiscal_status TEXT NOT NULL DEFAULT 'none', fiscal_job_id TEXT, fiscal_slip_number TEXT, fiscal_error TEXT, created_at TEXT, updated_at TEXT)"},
    {84, "Bonuri de vanzare - index fiscal_job_id",
     "CREATE INDEX idx_sales_receipts_fiscal_job_id ON sales_receipts(fiscal_job_id)"},
    {85, "Bonuri de vanzare - index fiscal_status",
     "CREATE INDEX idx_sales_receipts_fiscal_status ON sales_receipts(fiscal_status)"},
    {86, "Bonuri de vanzare - creare tabel linii",
     "CREATE TABLE sales_receipt_lines (id INTEGER PRIMARY KEY AUTOINCREMENT, receipt_id INTEGER NOT NULL, product_id INTEGER NOT NULL DEFAULT 0, product_name TEXT NOT NULL DEFAULT '', quantity REAL NOT NULL DEFAULT 0, unit_measure TEXT NOT NULL DEFAULT '', unit_price REAL NOT NULL DEFAULT 0, vat_class TEXT NOT NULL DEFAULT '', discount_value REAL NOT NULL DEFAULT 0, line_total REAL NOT NULL DEFAULT 0)"},
    {87, "Bonuri de vanzare - index linii dupa bon",
     "CREATE INDEX idx_sales_receipt_lines_receipt_id ON sales_receipt_lines(receipt_id)"},
    {88, "Bonuri de vanzare - adaugare numar de comanda",
     "ALTER TABLE sales_receipts ADD COLUMN order_nr INTEGER NOT NULL DEFAULT 0"},
    {89, "Bonuri de vanzare - adaugare CUI cumparator",
     "ALTER TABLE sales_receipts ADD COLUMN buyer_cui TEXT NOT NULL DEFAULT ''"},
    {90, "Bonuri de vanzare - adaugare denumire cumparator (ANAF)",
     "ALTER TABLE sales_receipts ADD COLUMN buyer_denumire TEXT NOT NULL DEFAULT ''"},
    {91, "Comenzi in asteptare - creare tabel",
     "CREATE TABLE pending_orders (id INTEGER PRIMARY KEY AUTOINCREMENT, uuid TEXT, sale_module TEXT NOT NULL DEFAULT '', pending_nr INTEGER NOT NULL DEFAULT 0, code TEXT NOT NULL DEFAULT '', pending_date TEXT NOT NULL DEFAULT '', username TEXT NOT NULL DEFAULT '', client_id INTEGER REFERENCES clients(id) ON DELETE SET NULL, order_label TEXT NOT NULL DEFAULT '', buyer_cui TEXT NOT NULL DEFAULT '', buyer_denumire TEXT NOT NULL DEFAULT '', discount_percent REAL NOT NULL DEFAULT 0, total REAL NOT NULL DEFAULT 0, created_at TEXT, updated_at TEXT)"},
    {92, "Comenzi in asteptare - index modul",
     "CREATE INDEX idx_pending_orders_module ON pending_orders(sale_module)"},
    {93, "Comenzi in asteptare - index cod",
     "CREATE INDEX idx_pending_orders_code ON pending_orders(code)"},
    {94, "Comenzi in asteptare - creare tabel linii",
     "CREATE TABLE pending_order_lines (id INTEGER PRIMARY KEY AUTOINCREMENT, pending_order_id INTEGER NOT NULL REFERENCES pending_orders(id) ON DELETE CASCADE, product_id INTEGER NOT NULL DEFAULT 0, product_name TEXT NOT NULL DEFAULT '', quantity REAL NOT NULL DEFAULT 0, unit_measure TEXT NOT NULL DEFAULT '', unit_price REAL NOT NULL DEFAULT 0, vat_class TEXT NOT NULL DEFAULT '', discount_value REAL NOT NULL DEFAULT 0, line_total REAL NOT NULL DEFAULT 0, ord INTEGER NOT NULL DEFAULT 0)"},
    {95, "Comenzi in asteptare - index linii dupa comanda",
     "CREATE INDEX idx_pending_order_lines_order ON pending_order_lines(pending_order_id)"},
    {96, "Bonuri de vanzare - creare tabel plati multiple",
     "CREATE TABLE sales_receipt_payments (id INTEGER PRIMARY KEY AUTOINCREMENT, receipt_id INTEGER NOT NULL, payment_mode_id INTEGER NOT NULL DEFAULT 0, payment_mode_name TEXT NOT NULL DEFAULT '', amount REAL NOT NULL DEFAULT 0, tendered_amount REAL NOT NULL DEFAULT 0, change_given REAL NOT NULL DEFAULT 0, ord INTEGER NOT NULL DEFAULT 0)"},
    {97, "Bonuri de vanzare - index plati multiple dupa bon",
     "CREATE INDEX idx_sales_receipt_payments_receipt_id ON sales_receipt_payments(receipt_id)"},
    {98, "Bonuri de vanzare - creare tabel tranzactii POS bancar",
     "CREATE TABLE sales_receipt_card_tx (id INTEGER PRIMARY KEY AUTOINCREMENT, receipt_id INTEGER NOT NULL, payment_mode_id INTEGER NOT NULL DEFAULT 0, payment_mode_name TEXT NOT NULL DEFAULT '', success INTEGER NOT NULL DEFAULT 0, status TEXT NOT NULL DEFAULT '', result INTEGER NOT NULL DEFAULT 0, error_code INTEGER NOT NULL DEFAULT 0, error_message TEXT NOT NULL DEFAULT '', reference TEXT NOT NULL DEFAULT '', decline_code TEXT NOT NULL DEFAULT '', decline_reason TEXT NOT NULL DEFAULT '', rrn TEXT NOT NULL DEFAULT '', auth_id TEXT NOT NULL DEFAULT '', amount INTEGER NOT NULL DEFAULT 0, masked_pan TEXT NOT NULL DEFAULT '', card_scheme TEXT NOT NULL DEFAULT '', cardholder TEXT NOT NULL DEFAULT '', provider_ref TEXT NOT NULL DEFAULT '', merchant_id TEXT NOT NULL DEFAULT '', terminal_id TEXT NOT NULL DEFAULT '', aid TEXT NOT NULL DEFAULT '', stan TEXT NOT NULL DEFAULT '', batch_num TEXT NOT NULL DEFAULT '', receipt_number TEXT NOT NULL DEFAULT '', host_rrn TEXT NOT NULL DEFAULT '', host_auth_id TEXT NOT NULL DEFAULT '', host_code INTEGER NOT NULL DEFAULT 0, tip INTEGER NOT NULL DEFAULT 0, cashback INTEGER NOT NULL DEFAULT 0, currency TEXT NOT NULL DEFAULT '', trans_date TEXT NOT NULL DEFAULT '', trans_time TEXT NOT NULL DEFAULT '', pay_interface INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL DEFAULT '')"},
    {99, "Bonuri de vanzare - index tranzactii POS bancar dupa bon",
     "CREATE INDEX idx_sales_receipt_card_tx_receipt_id ON sales_receipt_card_tx(receipt_id)"},
    {100, "Moduri de incasare - corectare tip_plata pt. Numerar/Card protejate",
     "UPDATE payment_modes SET tip_plata = CASE denumire WHEN 'Numerar' THEN 'cash' WHEN 'Card' THEN 'card' ELSE tip_plata END WHERE protejat = 1"},
    {101, "Preferinte de servire - creare tabel",
     "CREATE TABLE product_preferences (id INTEGER PRIMARY KEY AUTOINCREMENT, denumire TEXT NOT NULL DEFAULT '', active INTEGER NOT NULL DEFAULT 1, ord INTEGER NOT NULL DEFAULT 0, created_at TEXT, updated_at TEXT)"},
    {102, "Preferinte de servire - legatura cu produsele",
     "CREATE TABLE product_preference_links (id INTEGER PRIMARY KEY AUTOINCREMENT, product_id INTEGER NOT NULL, preference_id INTEGER NOT NULL)"},
    {103, "Preferinte de servire - index unic produs+preferinta",
     "CREATE UNIQUE INDEX idx_product_preference_links_unique ON product_preference_links(product_id, preference_id)"},
    {104, "Bonuri de vanzare - adaugare nota linie (preferinte servire)",
     "ALTER TABLE sales_receipt_lines ADD COLUMN note TEXT NOT NULL DEFAULT ''"},
    {105, "Bonuri de vanzare - adaugare id casa de marcat",
     "ALTER TABLE sales_receipts ADD COLUMN id_casa_marcat TEXT NOT NULL DEFAULT ''"},
    {106, "Bonuri de vanzare - adaugare asociere inchidere fiscala",
     "ALTER TABLE sales_receipts ADD COLUMN fiscal_closure_id INTEGER"},
    {107, "Bonuri de vanzare - index casa de marcat / inchidere",
     "CREATE INDEX idx_sales_receipts_casa_closure ON sales_receipts(id_casa_marcat, fiscal_closure_id)"},
    {108, "Creare tabel fiscal_closures (inchideri fiscale zilnice)",
     "CREATE TABLE fiscal_closures (id INTEGER PRIMARY KEY AUTOINCREMENT, id_casa_marcat TEXT NOT NULL DEFAULT '', nr_raport_z INTEGER NOT NULL DEFAULT 0, receipt_count INTEGER NOT NULL DEFAULT 0, total_amount REAL NOT NULL DEFAULT 0, success INTEGER NOT NULL DEFAULT 0, error_message TEXT NOT NULL DEFAULT '', username TEXT NOT NULL DEFAULT '', created_at TEXT)"},
    {109, "Index fiscal_closures dupa casa de marcat",
     "CREATE INDEX idx_fiscal_closures_casa ON fiscal_closures(id_casa_marcat)"},
    {110, "Utilizatori consola vanzari - drept inchidere zi",
     "ALTER TABLE sale_users ADD COLUMN poate_inchide_zi INTEGER NOT NULL DEFAULT 0"},
    {111, "Creare tabel furnizori",
     "CREATE TABLE furnizori (id INTEGER PRIMARY KEY AUTOINCREMENT, denumire TEXT NOT NULL DEFAULT '', cui TEXT NOT NULL DEFAULT '', nr_reg_com TEXT NOT NULL DEFAULT '', adresa TEXT NOT NULL DEFAULT '', telefon TEXT NOT NULL DEFAULT '', email TEXT NOT NULL DEFAULT '', activ INTEGER NOT NULL DEFAULT 1, created_at TEXT, updated_at TEXT)"},
    {112, "Creare tabel cash_movements (dispozitii plata/incasare)",
     "CREATE TABLE cash_movements (id INTEGER PRIMARY KEY AUTOINCREMENT, tip TEXT NOT NULL DEFAULT '', id_casa_marcat TEXT NOT NULL DEFAULT '', suma REAL NOT NULL DEFAULT 0, furnizor_id INTEGER, client_id INTEGER, explicatie TEXT NOT NULL DEFAULT '', destinatar_nume TEXT NOT NULL DEFAULT '', destinatar_act_identitate_encrypted TEXT NOT NULL DEFAULT '', destinatar_telefon_encrypted TEXT NOT NULL DEFAULT '', destinatar_email_encrypted TEXT NOT NULL DEFAULT '', fiscal_success INTEGER NOT NULL DEFAULT 0, fiscal_error_message TEXT NOT NULL DEFAULT '', fiscal_cash_balance REAL NOT NULL DEFAULT 0, username TEXT NOT NULL DEFAULT '', created_at TEXT)"},
    {113, "Index cash_movements dupa casa de marcat",
     "CREATE INDEX idx_cash_movements_casa ON cash_movements(id_casa_marcat)"},
    {114, "cash_movements - adaugare exceptie_registru_casa",
     "ALTER TABLE cash_movements ADD COLUMN exceptie_registru_casa INTEGER NOT NULL DEFAULT 0"},
    {115, "Produse - adaugare label_print_enabled",
     "ALTER TABLE products ADD COLUMN label_print_enabled INTEGER NOT NULL DEFAULT 0"},
    {116, "Creare tabel sales_receipt_ops (istoric operatii pe bon)",
     "CREATE TABLE sales_receipt_ops (id INTEGER PRIMARY KEY AUTOINCREMENT, receipt_id INTEGER NOT NULL, username TEXT NOT NULL DEFAULT '', action TEXT NOT NULL DEFAULT '', details TEXT NOT NULL DEFAULT '', created_at TEXT)"},
    {117, "Index sales_receipt_ops dupa bon",
     "CREATE INDEX idx_sales_receipt_ops_receipt ON sales_receipt_ops(receipt_id)"},
    {118, "Bonuri de vanzare - adaugare tier_discount_value pe linie",
     "ALTER TABLE sales_receipt_lines ADD COLUMN tier_discount_value REAL NOT NULL DEFAULT 0"},
    {119, "Moduri de incasare - corectare tip_plata pt. randurile neprotejate (cash/card rezervate)",
     "UPDATE payment_modes SET tip_plata = 'otherMethods' WHERE protejat = 0 AND tip_plata IN ('cash', 'card')"},
    {120, "Nomenclator functii utilizatori - creare tabel",
     "CREATE TABLE functii_utilizatori (id INTEGER PRIMARY KEY AUTOINCREMENT, denumire TEXT NOT NULL DEFAULT '', active INTEGER NOT NULL DEFAULT 1, ord INTEGER NOT NULL DEFAULT 0, created_at TEXT, updated_at TEXT)"},
    {121, "Utilizatori consola vanzari - adaugare legatura functie",
     "ALTER TABLE sale_users ADD COLUMN function_id INTEGER"},
    {122, "Utilizatori consola vanzari - redenumire rol implicit Casier in User",
     "UPDATE sale_users SET role = 'User' WHERE LOWER(TRIM(role)) = 'casier'"},
    {123, "Utilizatori consola vanzari - creare tabel module alocate",
     "CREATE TABLE sale_user_modules (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id INTEGER NOT NULL, module_key TEXT NOT NULL)"},
    {124, "Utilizatori consola vanzari - index unic utilizator+modul alocat",
     "CREATE UNIQUE INDEX idx_sale_user_modules_unique ON sale_user_modules(user_id, module_key)"},
    {125, "Utilizatori consola vanzari - creare tabel drepturi (generale + per modul)",
     "CREATE TABLE sale_user_rights (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id INTEGER NOT NULL, scope TEXT NOT NULL, right_key TEXT NOT NULL)"},
    {126, "Utilizatori consola vanzari - index unic utilizator+scope+drept",
     "CREATE UNIQUE INDEX idx_sale_user_rights_unique ON sale_user_rights(user_id, scope, right_key)"},
    {127, "Facturare - creare tabel invoices",
     "CREATE TABLE invoices (id INTEGER PRIMARY KEY AUTOINCREMENT, uuid TEXT, series TEXT NOT NULL, number INTEGER NOT NULL, invoice_type TEXT NOT NULL, receipt_id INTEGER NOT NULL DEFAULT 0, corrected_invoice_id INTEGER NOT NULL DEFAULT 0, client_id INTEGER NOT NULL DEFAULT 0, buyer_cui TEXT, buyer_denumire TEXT, buyer_nr_reg_com TEXT, buyer_address TEXT, buyer_judet_id INTEGER, buyer_localitate_id INTEGER, buyer_iban TEXT, buyer_banca TEXT, buyer_is_vat_payer INTEGER NOT NULL DEFAULT 0, observatii TEXT, total_net REAL NOT NULL DEFAULT 0, total_tva REAL NOT NULL DEFAULT 0, total REAL NOT NULL DEFAULT 0, currency TEXT NOT NULL DEFAULT 'RON', status TEXT NOT NULL DEFAULT 'emisa', username TEXT, created_at TEXT, updated_at TEXT)"},
    {128, "Facturare - index unic serie+numar",
     "CREATE UNIQUE INDEX idx_invoices_series_number ON invoices(series, number)"},
    {129, "Facturare - index dupa bon (factura in baza unui bon fiscal)",
     "CREATE INDEX idx_invoices_receipt ON invoices(receipt_id)"},
    {130, "Facturare - index dupa data emiterii",
     "CREATE INDEX idx_invoices_created_at ON invoices(created_at)"},
    {131, "Facturare - creare tabel linii factura",
     "CREATE TABLE invoice_lines (id INTEGER PRIMARY KEY AUTOINCREMENT, invoice_id INTEGER NOT NULL REFERENCES invoices(id), product_id INTEGER NOT NULL DEFAULT 0, product_name TEXT, quantity REAL NOT NULL DEFAULT 0, unit_measure TEXT, unit_price REAL NOT NULL DEFAULT 0, vat_class TEXT, discount_value REAL NOT NULL DEFAULT 0, line_total REAL NOT NULL DEFAULT 0, vat_percent REAL NOT NULL DEFAULT 0, net_value REAL NOT NULL DEFAULT 0, tva_value REAL NOT NULL DEFAULT 0, categorie_efactura TEXT, motiv_scutire TEXT, cod_motiv_scutire TEXT, ord INTEGER NOT NULL DEFAULT 0)"},
    {132, "Facturare - index linii dupa factura",
     "CREATE INDEX idx_invoice_lines_invoice ON invoice_lines(invoice_id)"},
    {133, "Clienti - adaugare coloana platitor TVA",
     "ALTER TABLE clients ADD COLUMN platitor_tva TEXT"},
    {134, "Furnizori - adaugare coloana platitor TVA",
     "ALTER TABLE furnizori ADD COLUMN platitor_tva TEXT"},
    {135, "Unitati de masura - creare tabel",
     "CREATE TABLE units_of_measure (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, efactura_code TEXT NOT NULL DEFAULT '', uuid TEXT, active INTEGER NOT NULL DEFAULT 1, created_at TEXT, updated_at TEXT)"},
    {136, "Unitati de masura - populare initiala",
     "INSERT INTO units_of_measure (name, efactura_code, uuid, active, created_at, updated_at) VALUES ('Bucata', 'H87', 'UM0000000000001', 1, datetime('now'), datetime('now')), ('Kilogram', 'KGM', 'UM0000000000002', 1, datetime('now'), datetime('now')), ('Gram', 'GRM', 'UM0000000000003', 1, datetime('now'), datetime('now')), ('Litru', 'LTR', 'UM0000000000004', 1, datetime('now'), datetime('now')), ('Metru', 'MTR', 'UM0000000000005', 1, datetime('now'), datetime('now')), ('Metru patrat', 'MTK', 'UM0000000000006', 1, datetime('now'), datetime('now')), ('Metru cub', 'MTQ', 'UM0000000000007', 1, datetime('now'), datetime('now')), ('Tona', 'TNE', 'UM0000000000008', 1, datetime('now'), datetime('now')), ('Cutie', 'XBX', 'UM0000000000009', 1, datetime('now'), datetime('now')), ('Set', 'SET', 'UM0000000000010', 1, datetime('now'), datetime('now')), ('Pereche', 'PR', 'UM0000000000011', 1, datetime('now'), datetime('now')), ('Ora', 'HUR', 'UM0000000000012', 1, datetime('now'), datetime('now')), ('Zi', 'DAY', 'UM0000000000013', 1, datetime('now'), datetime('now')), ('Luna', 'MON', 'UM0000000000014', 1, datetime('now'), datetime('now'))"},
    {137, "Produse - adaugare legatura unitate de masura",
     "ALTER TABLE products ADD COLUMN unit_id INTEGER REFERENCES units_of_measure(id)"},
    {138, "Facturare - adaugare cod eFactura unitate de masura pe linie",
     "ALTER TABLE invoice_lines ADD COLUMN unit_efactura_code TEXT"},
    {139, "Facturare - adaugare coloane verificare eFactura (ANAF)",
     "ALTER TABLE invoices ADD COLUMN efactura_index_incarcare TEXT"},
    {140, "Facturare - adaugare coloana stare eFactura",
     "ALTER TABLE invoices ADD COLUMN efactura_stare TEXT"},
    {141, "Facturare - adaugare coloana data verificare eFactura",
     "ALTER TABLE invoices ADD COLUMN efactura_stare_verificata_la TEXT"},
    {142, "Facturare - adaugare coloana id descarcare eFactura",
     "ALTER TABLE invoices ADD COLUMN efactura_id_descarcare TEXT"},
    {143, "Nomenclator procesatori de comenzi (Delivery) - creare tabel",
     "CREATE TABLE delivery_processors (id INTEGER PRIMARY KEY AUTOINCREMENT, denumire TEXT NOT NULL DEFAULT '', culoare TEXT NOT NULL DEFAULT '#5AA9E6', active INTEGER NOT NULL DEFAULT 1, ord INTEGER NOT NULL DEFAULT 0, created_at TEXT, updated_at TEXT)"},
    {144, "Comenzi Delivery - creare tabel (Faza 2 - doar antet)",
     "CREATE TABLE delivery_orders (id INTEGER PRIMARY KEY AUTOINCREMENT, order_type TEXT NOT NULL, client_id INTEGER NOT NULL DEFAULT 0, client_name TEXT NOT NULL DEFAULT '', client_phone TEXT NOT NULL DEFAULT '', client_address_id INTEGER NOT NULL DEFAULT 0, client_address_text TEXT NOT NULL DEFAULT '', client_invoicing_link_id INTEGER NOT NULL DEFAULT 0, client_invoicing_name TEXT NOT NULL DEFAULT '', external_processor_id INTEGER NOT NULL DEFAULT 0, external_processor_name TEXT NOT NULL DEFAULT '', external_processor_color TEXT NOT NULL DEFAULT '', external_order_code TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT 'preluata', created_by TEXT NOT NULL DEFAULT '', created_at TEXT, updated_at TEXT)"},
    {145, "Product module prices - adaugare processor_id (cascada de pret per procesator extern)",
     "ALTER TABLE product_module_prices ADD COLUMN processor_id INTEGER NOT NULL DEFAULT 0"},
    {146, "Product module prices - eliminare index unic vechi (produs+modul)",
     "DROP INDEX idx_pmp_product_module"},
    {147, "Product module prices - index unic nou (produs+modul+procesator)",
     "CREATE UNIQUE INDEX idx_pmp_product_module_processor ON product_module_prices(product_id, module, processor_id)"},
    {150, "Comenzi Delivery - adaugare legatura cu bonul de vanzare (fereastra de preluare)",
     "ALTER TABLE delivery_orders ADD COLUMN sales_receipt_id INTEGER NOT NULL DEFAULT 0"},
    {151, "Comenzi Delivery - adaugare numar comanda",
     "ALTER TABLE delivery_orders ADD COLUMN order_nr INTEGER NOT NULL DEFAULT 0"},
    {152, "Comenzi Delivery - creare tabel linii de produse (draft, fereastra de preluare)",
     "CREATE TABLE delivery_order_lines (id INTEGER PRIMARY KEY AUTOINCREMENT, delivery_order_id INTEGER NOT NULL, product_id INTEGER NOT NULL DEFAULT 0, product_name TEXT NOT NULL DEFAULT '', quantity REAL NOT NULL DEFAULT 0, unit_measure TEXT NOT NULL DEFAULT '', unit_price REAL NOT NULL DEFAULT 0, vat_class TEXT NOT NULL DEFAULT '', tier_discount_value REAL NOT NULL DEFAULT 0, pref_ids TEXT NOT NULL DEFAULT '', ord INTEGER NOT NULL DEFAULT 0, created_at TEXT, updated_at TEXT)"},
    {153, "Comenzi Delivery - index linii de produse dupa comanda",
     "CREATE INDEX idx_dol_order ON delivery_order_lines(delivery_order_id)"},
    {154, "Produse - adaugare coloana denumire scurta (bon fiscal)",
     "ALTER TABLE products ADD COLUMN short_name TEXT NOT NULL DEFAULT ''"},
    {155, "Comenzi Delivery - adaugare flag prenota emisa",
     "ALTER TABLE delivery_orders ADD COLUMN prenota_emisa INTEGER NOT NULL DEFAULT 0"},
    {156, "Comenzi Delivery - adaugare ordine de servire per linie",
     "ALTER TABLE delivery_order_lines ADD COLUMN serving_order INTEGER NOT NULL DEFAULT 0"},
    {157, "Comenzi Delivery - adaugare mod de plata anuntat de client",
     "ALTER TABLE delivery_orders ADD COLUMN intended_payment_mode_id INTEGER NOT NULL DEFAULT 0"},
    {158, "Comenzi Delivery - adaugare total la momentul prenotei",
     "ALTER TABLE delivery_orders ADD COLUMN prenota_total REAL NULL"},
    {159, "Drepturi utilizatori - retur_transfer_prenota devine drept general",
     "UPDATE OR IGNORE sale_user_rights SET scope = 'general' WHERE right_key = 'retur_transfer_prenota' AND scope IN ('restaurant', 'delivery')"},
    {160, "Drepturi utilizatori - acces_comenzi_alti_utilizatori (restaurant) devine acces_mese_alti_ospatari",
     "UPDATE OR IGNORE sale_user_rights SET right_key = 'acces_mese_alti_ospatari' WHERE scope = 'restaurant' AND right_key = 'acces_comenzi_alti_utilizatori'"},
    {161, "Facturare - adaugare coduri CPV/NC pe linie",
     "ALTER TABLE invoice_lines ADD COLUMN cpv_code TEXT"},
    {162, "Facturare - adaugare cod NC pe linie",
     "ALTER TABLE invoice_lines ADD COLUMN nc_code TEXT"},
    {163, "Procesatori comenzi - adaugare tip de integrare API",
     "ALTER TABLE delivery_processors ADD COLUMN integration_type TEXT NOT NULL DEFAULT ''"},
    {164, "Integrare Glovo - creare tabel configurare API per procesator",
     "CREATE TABLE delivery_glovo_config (processor_id INTEGER PRIMARY KEY, store_environment TEXT NOT NULL DEFAULT 'staging', store_id TEXT NOT NULL DEFAULT '', partner_name TEXT NOT NULL DEFAULT '', api_key TEXT NOT NULL DEFAULT '', image_base_url TEXT NOT NULL DEFAULT '', updated_at TEXT)"},
    {165, "Integrare Glovo - adaugare URL de baza editabil",
     "ALTER TABLE delivery_glovo_config ADD COLUMN base_url_override TEXT NOT NULL DEFAULT ''"},
    {166, "Integrare Glovo - adaugare path upload editabil",
     "ALTER TABLE delivery_glovo_config ADD COLUMN upload_path_override TEXT NOT NULL DEFAULT ''"},
    {167, "Integrare Glovo - adaugare path validare editabil",
     "ALTER TABLE delivery_glovo_config ADD COLUMN validate_path_override TEXT NOT NULL DEFAULT ''"},
    {168, "Integrare Glovo - adaugare path verificare status editabil",
     "ALTER TABLE delivery_glovo_config ADD COLUMN status_check_path_override TEXT NOT NULL DEFAULT ''"},
    {169, "Product module prices - adaugare switch disponibil (livratori externi)",
     "ALTER TABLE product_module_prices ADD COLUMN available INTEGER NOT NULL DEFAULT 1"},
    {170, "Integrare Glovo - creare jurnal operatii asincrone",
     "CREATE TABLE glovo_operations_log (id INTEGER PRIMARY KEY AUTOINCREMENT, processor_id INTEGER NOT NULL, operation_type TEXT NOT NULL CHECK(operation_type IN ('menu_upload','product_update')), product_id INTEGER, product_name TEXT, transaction_id TEXT, last_status TEXT NOT NULL DEFAULT 'NECUNOSCUT', last_message TEXT, last_checked_at TEXT, created_by TEXT, created_at TEXT)"},
    {171, "Integrare Glovo - index jurnal dupa procesator",
     "CREATE INDEX idx_glovo_op_log_processor ON glovo_operations_log(processor_id, created_at DESC)"},
    {172, "Integrare Glovo - adaugare path actualizare produs editabil",
     "ALTER TABLE delivery_glovo_config ADD COLUMN product_update_path_override TEXT NOT NULL DEFAULT ''"},
    {173, "Bonuri incasate - marcaj emitere manuala fara bon fiscal (numerar nefiscal)",
     "ALTER TABLE sales_receipts ADD COLUMN fiscal_skipped_by_operator INTEGER NOT NULL DEFAULT 0"},
    {174, "Comenzi in asteptare - cantitate deja tiparita pe bon de marcaj, per linie",
     "ALTER TABLE pending_order_lines ADD COLUMN marcaj_sent_qty REAL NOT NULL DEFAULT 0"},
    {175, "Mentiuni de comanda - creare tabel",
     "CREATE TABLE order_mentions (id INTEGER PRIMARY KEY AUTOINCREMENT, denumire TEXT NOT NULL DEFAULT '', active INTEGER NOT NULL DEFAULT 1, ord INTEGER NOT NULL DEFAULT 0, created_at TEXT, updated_at TEXT)"},
    {176, "Texte predefinite dispozitii - creare tabel",
     "CREATE TABLE cash_move_presets (id INTEGER PRIMARY KEY AUTOINCREMENT, denumire TEXT NOT NULL DEFAULT '', tip TEXT NOT NULL DEFAULT 'plata', active INTEGER NOT NULL DEFAULT 1, ord INTEGER NOT NULL DEFAULT 0, created_at TEXT, updated_at TEXT)"},
    {177, "Bonuri de vanzare - cheie de idempotenta de la client",
     "ALTER TABLE sales_receipts ADD COLUMN client_key TEXT NOT NULL DEFAULT ''"},
    {178, "Bonuri de vanzare - index unic pe cheia de idempotenta",
     "CREATE UNIQUE INDEX idx_sales_receipts_client_key ON sales_receipts(client_key) WHERE client_key <> ''"},
    {179, "Bonuri de vanzare - index pe numarul de comanda",
     "CREATE INDEX idx_sales_receipts_ordernr ON sales_receipts(order_nr, id_casa_marcat, sale_module)"},
    {180, "Statistici pentru planificatorul de interogari",
     "ANALYZE"},
    {181, "Comenzi in asteptare anulate - tabela de evidenta",
     "CREATE TABLE pending_orders_cancelled (id INTEGER PRIMARY KEY AUTOINCREMENT, pending_id INTEGER NOT NULL DEFAULT 0, uuid TEXT NOT NULL DEFAULT '', sale_module TEXT NOT NULL DEFAULT '', pending_nr INTEGER NOT NULL DEFAULT 0, code TEXT NOT NULL DEFAULT '', pending_date TEXT NOT NULL DEFAULT '', username TEXT NOT NULL DEFAULT '', order_label TEXT NOT NULL DEFAULT '', buyer_cui TEXT NOT NULL DEFAULT '', buyer_denumire TEXT NOT NULL DEFAULT '', client_id INTEGER NOT NULL DEFAULT 0, discount_percent REAL NOT NULL DEFAULT 0, total REAL NOT NULL DEFAULT 0, line_count INTEGER NOT NULL DEFAULT 0, lines_json TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL DEFAULT '', cancelled_at TEXT NOT NULL DEFAULT '', cancelled_by TEXT NOT NULL DEFAULT '')"},
    {182, "Comenzi in asteptare anulate - index pe data anularii",
     "CREATE INDEX idx_pending_cancelled_at ON pending_orders_cancelled(cancelled_at)"},
    // A closed receipt's lines keep the section, category and VAT rate they had
    // when the closure took them, so a recorded Z report does not change with
    // later edits of the catalogue.
    {183, "Inchideri fiscale - instantaneu sectie/categorie/cota TVA pe linie la inchidere",
     "CREATE TABLE fiscal_closure_line_refs (line_id INTEGER PRIMARY KEY, closure_id INTEGER NOT NULL, section_id INTEGER NOT NULL DEFAULT 0, section_name TEXT NOT NULL DEFAULT '', category_id INTEGER NOT NULL DEFAULT 0, category_name TEXT NOT NULL DEFAULT '', vat_found INTEGER NOT NULL DEFAULT 0, vat_denumire TEXT NOT NULL DEFAULT '', vat_procent REAL NOT NULL DEFAULT 0); "
     "CREATE TRIGGER trg_fiscal_closure_line_refs AFTER UPDATE OF fiscal_closure_id ON sales_receipts WHEN NEW.fiscal_closure_id IS NOT NULL AND NEW.fiscal_closure_id IS NOT OLD.fiscal_closure_id BEGIN "
     "INSERT OR REPLACE INTO fiscal_closure_line_refs (line_id, closure_id, section_id, section_name, category_id, category_name, vat_found, vat_denumire, vat_procent) "
     "SELECT l.id, NEW.fiscal_closure_id, COALESCE(s.id, 0), COALESCE(s.name, 'Fara sectie'), COALESCE(c.id, 0), COALESCE(c.name, 'Fara categorie'), CASE WHEN t.id IS NULL THEN 0 ELSE 1 END, COALESCE(t.denumire, ''), COALESCE(t.procent, 0) "
     "FROM sales_receipt_lines l LEFT JOIN products p ON p.id = l.product_id LEFT JOIN sections s ON s.id = p.section_id LEFT JOIN categories c ON c.id = p.category_id LEFT JOIN tva_rates t ON t.dfiscal = l.vat_class WHERE l.receipt_id = NEW.id; END"},
    // The cash register book's opening balance sums every earlier row. These
    // day and month totals, kept by triggers on every write, let it read the
    // months before the start's month and that month's days instead. Payments are kept per mode, not per kind,
    // so a mode later changed to or from cash still counts as the book's
    // joined read would count it. Movements use mode -1 and a signed amount.
    // The time indexes serve the day's own rows.
    {184, "Registru de casa - totaluri pe zi si indexuri de timp",
     "CREATE TABLE cash_book_days (id_casa_marcat TEXT NOT NULL, zi TEXT NOT NULL, payment_mode_id INTEGER NOT NULL, suma REAL NOT NULL DEFAULT 0, PRIMARY KEY (id_casa_marcat, zi, payment_mode_id)) WITHOUT ROWID; "
     "CREATE TABLE cash_book_months (id_casa_marcat TEXT NOT NULL, luna TEXT NOT NULL, payment_mode_id INTEGER NOT NULL, suma REAL NOT NULL DEFAULT 0, PRIMARY KEY (id_casa_marcat, luna, payment_mode_id)) WITHOUT ROWID; "
     "CREATE TRIGGER trg_cash_book_month_ins AFTER INSERT ON cash_book_days BEGIN "
     "INSERT INTO cash_book_months (id_casa_marcat, luna, payment_mode_id, suma) SELECT NEW.id_casa_marcat, substr(NEW.zi, 1, 7), NEW.payment_mode_id, NEW.suma WHERE 1 ON CONFLICT DO UPDATE SET suma = suma + excluded.suma; END; "
     "CREATE TRIGGER trg_cash_book_month_upd AFTER UPDATE OF suma ON cash_book_days BEGIN "
     "INSERT INTO cash_book_months (id_casa_marcat, luna, payment_mode_id, suma) SELECT NEW.id_casa_marcat, substr(NEW.zi, 1, 7), NEW.payment_mode_id, NEW.suma - OLD.suma WHERE 1 ON CONFLICT DO UPDATE SET suma = suma + excluded.suma; END; "
     "INSERT INTO cash_book_days (id_casa_marcat, zi, payment_mode_id, suma) SELECT id_casa_marcat, COALESCE(substr(created_at, 1, 10), ''), -1, SUM(CASE WHEN LOWER(tip) = 'incasare' THEN suma ELSE -suma END) FROM cash_movements WHERE exceptie_registru_casa = 0 GROUP BY 1, 2; "
     "INSERT INTO cash_book_days (id_casa_marcat, zi, payment_mode_id, suma) SELECT r.id_casa_marcat, COALESCE(substr(r.created_at, 1, 10), ''), p.payment_mode_id, SUM(p.amount) FROM sales_receipt_payments p JOIN sales_receipts r ON r.id = p.receipt_id GROUP BY 1, 2, 3; "
     "CREATE TRIGGER trg_cash_book_mv_ins AFTER INSERT ON cash_movements WHEN NEW.exceptie_registru_casa = 0 BEGIN "
     "INSERT INTO cash_book_days (id_casa_marcat, zi, payment_mode_id, suma) SELECT NEW.id_casa_marcat, COALESCE(substr(NEW.created_at, 1, 10), ''), -1, CASE WHEN LOWER(NEW.tip) = 'incasare' THEN NEW.suma ELSE -NEW.suma END WHERE 1 ON CONFLICT DO UPDATE SET suma = suma + excluded.suma; END; "
     "CREATE TRIGGER trg_cash_book_mv_del AFTER DELETE ON cash_movements WHEN OLD.exceptie_registru_casa = 0 BEGIN "
     "INSERT INTO cash_book_days (id_casa_marcat, zi, payment_mode_id, suma) SELECT OLD.id_casa_marcat, COALESCE(substr(OLD.created_at, 1, 10), ''), -1, CASE WHEN LOWER(OLD.tip) = 'incasare' THEN -OLD.suma ELSE OLD.suma END WHERE 1 ON CONFLICT DO UPDATE SET suma = suma + excluded.suma; END; "
     "CREATE TRIGGER trg_cash_book_mv_upd AFTER UPDATE OF tip, suma, id_casa_marcat, created_at, exceptie_registru_casa ON cash_movements BEGIN "
     "INSERT INTO cash_book_days (id_casa_marcat, zi, payment_mode_id, suma) SELECT OLD.id_casa_marcat, COALESCE(substr(OLD.created_at, 1, 10), ''), -1, CASE WHEN LOWER(OLD.tip) = 'incasare' THEN -OLD.suma ELSE OLD.suma END WHERE OLD.exceptie_registru_casa = 0 ON CONFLICT DO UPDATE SET suma = suma + excluded.suma; "
     "INSERT INTO cash_book_days (id_casa_marcat, zi, payment_mode_id, suma) SELECT NEW.id_casa_marcat, COALESCE(substr(NEW.created_at, 1, 10), ''), -1, CASE WHEN LOWER(NEW.tip) = 'incasare' THEN NEW.suma ELSE -NEW.suma END WHERE NEW.exceptie_registru_casa = 0 ON CONFLICT DO UPDATE SET suma = suma + excluded.suma; END; "
     "CREATE TRIGGER trg_cash_book_pay_ins AFTER INSERT ON sales_receipt_payments BEGIN "
     "INSERT INTO cash_book_days (id_casa_marcat, zi, payment_mode_id, suma) SELECT r.id_casa_marcat, COALESCE(substr(r.created_at, 1, 10), ''), NEW.payment_mode_id, NEW.amount FROM sales_receipts r WHERE r.id = NEW.receipt_id ON CONFLICT DO UPDATE SET suma = suma + excluded.suma; END; "
     "CREATE TRIGGER trg_cash_book_pay_del AFTER DELETE ON sales_receipt_payments BEGIN "
     "INSERT INTO cash_book_days (id_casa_marcat, zi, payment_mode_id, suma) SELECT r.id_casa_marcat, COALESCE(substr(r.created_at, 1, 10), ''), OLD.payment_mode_id, -OLD.amount FROM sales_receipts r WHERE r.id = OLD.receipt_id ON CONFLICT DO UPDATE SET suma = suma + excluded.suma; END; "
     "CREATE TRIGGER trg_cash_book_pay_upd AFTER UPDATE OF receipt_id, payment_mode_id, amount ON sales_receipt_payments BEGIN "
     "INSERT INTO cash_book_days (id_casa_marcat, zi, payment_mode_id, suma) SELECT r.id_casa_marcat, COALESCE(substr(r.created_at, 1, 10), ''), OLD.payment_mode_id, -OLD.amount FROM sales_receipts r WHERE r.id = OLD.receipt_id ON CONFLICT DO UPDATE SET suma = suma + excluded.suma; "
     "INSERT INTO cash_book_days (id_casa_marcat, zi, payment_mode_id, suma) SELECT r.id_casa_marcat, COALESCE(substr(r.created_at, 1, 10), ''), NEW.payment_mode_id, NEW.amount FROM sales_receipts r WHERE r.id = NEW.receipt_id ON CONFLICT DO UPDATE SET suma = suma + excluded.suma; END; "
     "CREATE TRIGGER trg_cash_book_rc_ins AFTER INSERT ON sales_receipts BEGIN "
     "INSERT INTO cash_book_days (id_casa_marcat, zi, payment_mode_id, suma) SELECT NEW.id_casa_marcat, COALESCE(substr(NEW.created_at, 1, 10), ''), p.payment_mode_id, SUM(p.amount) FROM sales_receipt_payments p WHERE p.receipt_id = NEW.id GROUP BY p.payment_mode_id ON CONFLICT DO UPDATE SET suma = suma + excluded.suma; END; "
     "CREATE TRIGGER trg_cash_book_rc_del AFTER DELETE ON sales_receipts BEGIN "
     "INSERT INTO cash_book_days (id_casa_marcat, zi, payment_mode_id, suma) SELECT OLD.id_casa_marcat, COALESCE(substr(OLD.created_at, 1, 10), ''), p.payment_mode_id, -SUM(p.amount) FROM sales_receipt_payments p WHERE p.receipt_id = OLD.id GROUP BY p.payment_mode_id ON CONFLICT DO UPDATE SET suma = suma + excluded.suma; END; "
     "CREATE TRIGGER trg_cash_book_rc_upd AFTER UPDATE OF id, id_casa_marcat, created_at ON sales_receipts BEGIN "
     "INSERT INTO cash_book_days (id_casa_marcat, zi, payment_mode_id, suma) SELECT OLD.id_casa_marcat, COALESCE(substr(OLD.created_at, 1, 10), ''), p.payment_mode_id, -SUM(p.amount) FROM sales_receipt_payments p WHERE p.receipt_id = OLD.id GROUP BY p.payment_mode_id ON CONFLICT DO UPDATE SET suma = suma + excluded.suma; "
     "INSERT INTO cash_book_days (id_casa_marcat, zi, payment_mode_id, suma) SELECT NEW.id_casa_marcat, COALESCE(substr(NEW.created_at, 1, 10), ''), p.payment_mode_id, SUM(p.amount) FROM sales_receipt_payments p WHERE p.receipt_id = NEW.id GROUP BY p.payment_mode_id ON CONFLICT DO UPDATE SET suma = suma + excluded.suma; END; "
     "CREATE INDEX idx_cash_movements_casa_time ON cash_movements(id_casa_marcat, created_at); "
     "CREATE INDEX idx_cash_movements_time ON cash_movements(created_at); "
     "CREATE INDEX idx_sales_receipts_casa_time ON sales_receipts(id_casa_marcat, created_at); "
     "CREATE INDEX idx_sales_receipts_time ON sales_receipts(created_at)"},
    // A buyer outside Romania has no county or locality of the reference
    // data: the client and the invoice keep its country's ISO code and its
    // city ("" for Romania).
    {185, "Clienti si facturi - tara si orasul cumparatorului (cumparatori din strainatate)",
     "ALTER TABLE clients ADD COLUMN country TEXT NOT NULL DEFAULT ''; "
     "ALTER TABLE clients ADD COLUMN city TEXT NOT NULL DEFAULT ''; "
     "ALTER TABLE invoices ADD COLUMN buyer_country TEXT NOT NULL DEFAULT ''; "
     "ALTER TABLE invoices ADD COLUMN buyer_city TEXT NOT NULL DEFAULT ''"},
    // The e-invoice categories of zero-rated supplies (Z), supplies to another
    // member state (K) and exports (G) join the list; SQLite changes a CHECK
    // only by copying the table.
    {186, "Cote TVA - categorii e-Factura Z, K si G",
     "CREATE TABLE tva_rates_new (id INTEGER PRIMARY KEY AUTOINCREMENT, denumire TEXT NOT NULL DEFAULT '', procent REAL NOT NULL DEFAULT 0, dfiscal TEXT NOT NULL, categorie_efactura TEXT NOT NULL DEFAULT 'S' CHECK(categorie_efactura IN ('S','Z','E','AE','K','G','O','')), motiv_scutire TEXT NOT NULL DEFAULT '', cod_motiv_scutire TEXT NOT NULL DEFAULT '', active INTEGER NOT NULL DEFAULT 1, ord INTEGER NOT NULL DEFAULT 0, created_at TEXT, updated_at TEXT); "
     "INSERT INTO tva_rates_new (id, denumire, procent, dfiscal, categorie_efactura, motiv_scutire, cod_motiv_scutire, active, ord, created_at, updated_at) SELECT id, denumire, procent, dfiscal, categorie_efactura, motiv_scutire, cod_motiv_scutire, active, ord, created_at, updated_at FROM tva_rates; "
     "DROP TABLE tva_rates; "
     // The closure trigger names tva_rates: the rename checks no trigger,
     // and the trigger finds the new table by its name.
     "PRAGMA legacy_alter_table=ON; "
     "ALTER TABLE tva_rates_new RENAME TO tva_rates; "
     "PRAGMA legacy_alter_table=OFF; "
     "CREATE UNIQUE INDEX idx_tva_rates_dfiscal ON tva_rates(dfiscal)"},
};
// clang-format on

}  // namespace

// Order in the list is part of its meaning: 147 can create the index with processor_id only after
// 145 added the column, and 146 must first drop the narrower index, which allowed one price per
// product and module. None of the CREATE or ALTER steps has IF NOT EXISTS, so repeating one on the
// same database fails, and repeating a seeding step such as 23 or 75 would insert its rows again.
// Numbers rise through the list but with a gap, so an entry's position is not its number.
std::span<const TMigration> SalesMigrations() {
    // The span points into the list itself, which lives until the program ends, so a caller may
    // keep it. The list is built when the program starts; a static initialiser in another source
    // file must not call this, because it could run before the list exists.
    return kMigrations;
}

// Uses the same list as SalesMigrations, so what a caller inspects there is what gets applied.
// Several steps name judete, localitati, coduricpv and codurinc, which no step creates: SQLite
// accepts a foreign key to an absent table when the table is made, and the reference script
// supplies the tables separately. Step 159 uses UPDATE OR IGNORE because of the unique index from
// 126: a user holding the right under both restaurant and delivery gets one row moved to general,
// and the second, which would collide, stays as it was.
TMigrationRunner SalesMigrationRunner(int failAt) {
    // Some entries hold several statements in one text, and their inner order counts. In 184 the
    // two month triggers come before the INSERTs that fill cash_book_days, because the month
    // totals are filled only by those triggers firing on each day row. In 186 the unique index on
    // dfiscal is created last: dropping the old tva_rates drops its index with it, and the copied
    // table starts without one.
    return TMigrationRunner(kMigrations, failAt);
}

// Step 184 leaves triggers that work on every later write. A payment goes into cash_book_days for
// the day of its receipt; if that day's row exists, the conflict turns the insert into an update,
// and the month trigger adds only the difference. A day at 100 that gets a payment of 25 becomes
// 125, and the month grows by 125 - 100 = 25. Payments and receipts may be written or deleted in
// either order: a payment without its receipt adds nothing, and the receipt's own trigger then
// counts the payments already present.
int SalesApplyAllMigrations(TSqliteConnection& conn, int failAt) {
    // The runner is a temporary used for this one call, and the result of ApplyAll is returned
    // unchanged. The connection stays the caller's. Step 186 turns legacy_alter_table on for this
    // connection and off again after the rename, because the setting belongs to the connection and
    // not to the database file. The closure trigger from 183 refers to tva_rates by name, so any
    // later rebuild of that table has to end with the same name and with the columns id, denumire,
    // procent and dfiscal that the trigger reads.
    return SalesMigrationRunner(failAt).ApplyAll(conn);
}

// Only reads the variable and changes nothing; the caller has to pass the number on as failAt for
// it to reach a runner.
int SalesMigrationFailureFromEnvironment() {
    // getenv gives a null pointer when the variable is not set, and atoi must not receive one.
    // atoi reads the leading digits and ignores what follows: "184" and "184x" both give 184,
    // while an empty or non-numeric text gives 0.
    if (const char* env = std::getenv("KESTROVA_TEST_FAIL_MIGRATION")) return std::atoi(env);
    // 0 matches no step, since the list starts at 1, so an unset variable and a text without a
    // number come out the same.
    return 0;
}

}  // namespace kv
