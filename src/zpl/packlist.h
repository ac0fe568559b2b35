#pragma once
// Packing slips: one order described by a JSON record, rendered into a fixed ZPL layout.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace tw::zpl {

// JSON keys are the field names themselves ("Name", "Addr1", ...).
struct Address {
  std::string Name;
  std::string Addr1;
  std::string Addr2;
  std::string City;
  std::string State;
  std::string Postcode;
  bool operator==(const Address&) const = default;
};

// JSON keys "Sku", "Desc", "Price", "Qty".
struct Item {
  std::string Sku;
  std::string Desc;
  double Price = 0;
  double Qty = 0;
  double ExtendedPrice() const { return Qty * Price; }
  bool operator==(const Item&) const = default;
};

// JSON keys "key", "value".
struct CustomField {
  std::string Key;
  std::string Value;
  bool operator==(const CustomField&) const = default;
};

struct PackList {
  std::string OrderNumber;                // "order_number"
  std::string Date;                       // "date"
  std::string User;                       // "user"
  std::string ShipDate;                   // "ship_date"
  double ShippingCost = 0;                // "shipping_cost"
  double Tax = 0;                         // "tax"
  double Discounts = 0;                   // "discounts"
  Address ShipperAddress;                 // "shipper_address"
  Address ToAddress;                      // "to_address"
  std::vector<Item> Items;                // "items"
  bool Whitelabel = false;                // "whitelabel"
  std::vector<CustomField> CustomFields;  // "custom_fields"
  std::string Printer;                    // "printer"

  // The complete ZPL of the slip.
  std::string Generate() const;
  // The item rows, from y 510, 30 dots each (60 for a description over 26 bytes).
  std::string GenerateItems() const;
  // The extra pairs, stacked upward from y 215.
  std::string GenerateCustomFields() const;
  // The y of "Sub Total:", 120 dots below the last item row.
  int GetTotalStartingPosition() const;
  double Subtotal() const;
  double Total() const;

  bool operator==(const PackList&) const = default;
};

// A slip holds at most this many item lines and as many custom fields; each line costs a few
// hundred bytes of ZPL, so this keeps what one request can send to a printer bounded.
inline constexpr std::size_t kMaxPackListLines = 10'000;
// JSON values in one record, as read before any field is filled: enough for full lists and
// addresses, and a bound on the memory a body of a megabyte can take.
inline constexpr std::size_t kMaxPackListValues = 100'000;

// Reads the first JSON value of `body` into `into`, by the usual decoding rules: keys matched
// exactly first, then without regard to case; later duplicates win; null and unknown keys change
// nothing; a value of the wrong type leaves its field as it was while the rest still fills, and
// the first such problem is returned, naming the field ("items[2].Price") and what it should
// hold. An empty body gives "EOF". Whatever follows the first
// value is not looked at. A record over the limits above sets `*overLimit` (when given) and
// returns its problem; lists that were too long are left as they were.
std::optional<Error> ReadPackList(std::string_view body, PackList& into, bool* overLimit = nullptr);

// "$%.2f" of x, rounded from the exact value of the double, an exact half to even.
std::string currency(double x);
int add(int x, int y);
// The first `amount` bytes of `input` (all of it when shorter).
std::string substr(std::string_view input, int amount);

}  // namespace tw::zpl
