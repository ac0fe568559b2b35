/*
 * Renders one order as the text of a ZPL packing slip by appending fields, mostly at fixed dot
 * positions, to a string. Generate drives the work: sender and recipient, custom pairs, order
 * details, item rows, then totals and footer. Record texts pass through Field or Cut for escaping,
 * and amounts through currency. The item table varies in height, so its rows and the y of the
 * totals come from two separate loops that must agree.
 */
#include "zpl/packlist.h"

#include <fmt/format.h>

#include <cmath>

namespace tw::zpl {
namespace {

// Past this many bytes a description continues on a second row.
constexpr std::size_t kDescriptionCut = 26;

// "%.Nf" as the slip has always printed it: exact decimal rounding, and infinities and NaN
// spelled "+Inf", "-Inf" and "NaN".
std::string Fixed(double x, int decimals) {
  // Tested before formatting because fmt would spell these values "nan", "inf" and "-inf".
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
  return fmt::format("{:.{}f}", x, decimals);
}

// Record texts go into fields that carry ^FH, where "_" starts a hex escape: the two characters
// that would end or start a ZPL command are written escaped so they print as themselves.
std::string Field(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '^') {
      out += "_5E";
    } else if (c == '~') {
      out += "_7E";
    } else {
      out += c;
    }
  }
  return out;
}

// Cuts first and escapes second, so the limit counts record bytes and can't split an escape:
// "AB^CD" cut to 3 gives "AB_5E", where the other order would leave "AB_".
std::string Cut(std::string_view text, int bytes) { return Field(substr(text, bytes)); }

}  // namespace

// The sign follows the dollar, so -5 gives "$-5.00".
std::string currency(double x) { return "$" + Fixed(x, 2); }

int add(int x, int y) { return x + y; }

std::string substr(std::string_view input, int amount) {
  // Must come before the casts below, which would turn a negative amount into a huge size and
  // return the whole input.
  if (amount < 0) amount = 0;
  if (input.size() < static_cast<std::size_t>(amount)) return std::string(input);
  return std::string(input.substr(0, static_cast<std::size_t>(amount)));
}

double PackList::Subtotal() const {
  double sum = 0;
  // Adds unrounded products; rounding happens only in currency. Two lines of 0.125 print as $0.12
  // each, yet sum to $0.25.
  for (const Item& item : Items) sum += item.ExtendedPrice();
  return sum;
}

double PackList::Total() const {
  double total = Subtotal();
  total += ShippingCost;
  total += Tax;
  total -= Discounts;
  return total;
}

int PackList::GetTotalStartingPosition() const {
  int y = 600;
  // The test and the steps must match GenerateItems, or the totals would move relative to the last
  // row. A 10-byte and a 30-byte description give 600 + 30 + 60 = 690, with the last row at 570.
  for (const Item& item : Items) y += item.Desc.size() > kDescriptionCut ? 60 : 30;
  return y;
}

std::string PackList::GenerateItems() const {
  std::string out;
  // Holds the y of the last row written, so it starts one row above the first.
  int position = 480;
  for (const Item& item : Items) {
    int lineHeight = position + 30;
    fmt::format_to(std::back_inserter(out), "^FO12,{}^AdN,0,0^FWN^FH^FD{}^FS\n", lineHeight, Cut(item.Sku, 10));
    fmt::format_to(std::back_inserter(out), "^FO140,{}^AdN,0,0^FWN^FH^FD{}^FS\n", lineHeight,
                   Cut(item.Desc, kDescriptionCut));
    fmt::format_to(std::back_inserter(out), "^FO480,{}^AdN,0,0^FWN^FH^FB100,,,R,^FD{}^FS\n", lineHeight,
                   currency(item.Price));
    fmt::format_to(std::back_inserter(out), "^FO620,{}^AdN,0,0^FWN^FH^FD{}^FS\n", lineHeight, Fixed(item.Qty, 0));
    fmt::format_to(std::back_inserter(out), "^FO670,{}^AdN,0,0^FWN^FH^FB100,,,R,^FD{}^FS\n", lineHeight,
                   currency(item.ExtendedPrice()));
    // Tests the raw length, as Cut does, so the two pieces meet without loss or repetition. From
    // position 480, a 30-byte description puts 26 bytes at y 510 and the other 4 at 540; the next
    // item starts at 570.
    if (item.Desc.size() > kDescriptionCut) {
      position += 60;
      fmt::format_to(std::back_inserter(out), "^FO140,{}^AdN,0,0^FWN^FH^FD{}^FS\n", position,
                     Field(std::string_view(item.Desc).substr(kDescriptionCut)));
    } else {
      position = lineHeight;
    }
  }
  return out;
}

std::string PackList::GenerateCustomFields() const {
  std::string out;
  int pos = 215;
  for (const CustomField& field : CustomFields) {
    fmt::format_to(std::back_inserter(out), "^FO350,{}^AdN,0,0^FWN^FH^FD{}^FS^FO470,{}^AdN,0,0^FWN^FH^FD{}^FS", pos,
                   Field(field.Key), pos, Field(field.Value));
    // The first pair stays lowest, directly above "Order #" at y 245, and later ones go to 185,
    // 155 and so on.
    pos -= 30;
  }
  return out;
}

std::string PackList::Generate() const {
  const Address& from = ShipperAddress;
  const Address& to = ToAddress;
  const int total = GetTotalStartingPosition();
  std::string out;
  out.reserve(3072 + Items.size() * 300);
  // The named parameters are lvalues, as make_format_args requires, and temporaries passed to put
  // live until the call ends.
  auto put = [&out](fmt::string_view format, auto&&... args) {
    fmt::vformat_to(std::back_inserter(out), format, fmt::make_format_args(args...));
  };
  // ^LH0,20 moves the origin, so each y below prints 20 dots lower.
  out += "^XA^CF,0,0,0^PR12^MD30^PW800^POI^CI13^LH0,20\n";
  out += "^FO340,3^AdN,0,0^FWN^FH^FDPacking Slip^FS\n";
  put("^FO12,91^AdN,13,13^FWN^FH^FD{}^FS\n", Field(from.Name));
  put("^FO12,119^AdN,0,0^FWN^FH^FD{}^FS\n", Field(from.Addr1));
  put("^FO12,137^AdN,0,0^FWN^FH^FD{}^FS\n", Field(from.Addr2));
  put("^FO12,155^AdN,0,0^FWN^FH^FD{} {} {}^FS\n", Field(from.City), Field(from.State), Field(from.Postcode));
  out += "^FO12,192^AdN,0,0^FWN^FH^FDShip To:^FS\n";
  put("^FO32,216^AdN,0,0^FWN^FH^FD{}^FS\n", Cut(to.Name, 24));
  put("^FO32,240^AdN,0,0^FWN^FH^FD{}^FS\n", Cut(to.Addr1, 24));
  put("^FO32,264^AdN,0,0^FWN^FH^FD{}, {}^FS\n", Cut(to.City, 22), Cut(to.State, 2));
  put("^FO32,288^AdN,0,0^FWN^FH^FD{}^FS\n", Field(to.Postcode));
  out += GenerateCustomFields();
  out += "\n";
  out += "^FO350,245^AdN,0,0^FWN^FH^FDOrder #^FS\n";
  put("^FO470,245^AdN,0,0^FWN^FH^FD{}^FS\n", Field(OrderNumber));
  out += "^FO350,275^AdN,0,0^FWN^FH^FDDate^FS\n";
  put("^FO470,275^AdN,0,0^FWN^FH^FD{}^FS\n", Cut(Date, 30));
  out += "^FO350,305^AdN,0,0^FWN^FH^FDUser^FS\n";
  put("^FO470,305^AdN,0,0^FWN^FH^FD{}^FS\n", Cut(User, 30));
  out += "^FO350,335^AdN,0,0^FWN^FH^FDShip Date^FS\n";
  put("^FO470,335^AdN,0,0^FWN^FH^FD{}^FS\n", Cut(ShipDate, 30));
  out += "^FO12,390^GB777,2,2^FS\n";
  out += "^FO12,415^AdN,0,0^FWN^FH^FDItem^FS\n";
  out += "^FO140,415^AdN,0,0^FWN^FH^FDDescription^FS\n";
  out += "^FO510,415^AdN,0,0^FWN^FH^FDPrice^FS\n";
  out += "^FO600,415^AdN,0,0^FWN^FH^FDQty^FS\n";
  out += "^FO660,415^AdN,0,0^FWN^FH^FDExt. Price^FS\n";
  out += "^FO12,450^GB777,2,2^FS\n";
  out += GenerateItems();
  out += "\n";
  put("^FO400,{}^AdN,0,0^FWN^FH^FDSub Total:^FS\n", total);
  put("^FO680,{}^AdN,0,0^FWN^FH^FB100,,,R,^FD{}^FS\n", total, currency(Subtotal()));
  put("^FO400,{}^AdN,0,0^FWN^FH^FDShipping:^FS\n", add(total, 30));
  put("^FO680,{}^AdN,0,0^FWN^FH^FB100,,,R,^FD{}^FS\n", add(total, 30), currency(ShippingCost));
  put("^FO400,{}^AdN,0,0^FWN^FH^FDTax:^FS\n", add(total, 60));
  put("^FO680,{}^AdN,0,0^FWN^FH^FB100,,,R,^FD{}^FS\n", add(total, 60), currency(Tax));
  put("^FO400,{}^AdN,0,0^FWN^FH^FDDiscounts:^FS\n", add(total, 90));
  // Printed without a minus sign, although Total subtracts it.
  put("^FO680,{}^AdN,0,0^FWN^FH^FB100,,,R,^FD{}^FS\n", add(total, 90), currency(Discounts));
  put("^FO400,{}^AdN,0,0^FWN^FH^FDTotal:^FS\n", add(total, 120));
  put("^FO680,{}^AdN,0,0^FWN^FH^FB100,,,R,^FD{}^FS\n", add(total, 120), currency(Total()));
  if (!Whitelabel) out += "^FO250,1150^AdN,0,0^FWN^FH^FDPowered by Tarnwell^FS";
  // Ends the footer line when there is one, and otherwise leaves a blank line.
  out += "\n";
  out += "^PQ1\n";
  out += "^XZ";
  return out;
}

}  // namespace tw::zpl
