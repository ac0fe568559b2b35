#include "zpl/packlist.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tw::zpl {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The slip of an empty record, byte for byte.
constexpr std::string_view kEmptySlip =
    "^XA^CF,0,0,0^PR12^MD30^PW800^POI^CI13^LH0,20\n"
    "^FO340,3^AdN,0,0^FWN^FH^FDPacking Slip^FS\n"
    "^FO12,91^AdN,13,13^FWN^FH^FD^FS\n"
    "^FO12,119^AdN,0,0^FWN^FH^FD^FS\n"
    "^FO12,137^AdN,0,0^FWN^FH^FD^FS\n"
    "^FO12,155^AdN,0,0^FWN^FH^FD  ^FS\n"
    "^FO12,192^AdN,0,0^FWN^FH^FDShip To:^FS\n"
    "^FO32,216^AdN,0,0^FWN^FH^FD^FS\n"
    "^FO32,240^AdN,0,0^FWN^FH^FD^FS\n"
    "^FO32,264^AdN,0,0^FWN^FH^FD, ^FS\n"
    "^FO32,288^AdN,0,0^FWN^FH^FD^FS\n"
    "\n"
    "^FO350,245^AdN,0,0^FWN^FH^FDOrder #^FS\n"
    "^FO470,245^AdN,0,0^FWN^FH^FD^FS\n"
    "^FO350,275^AdN,0,0^FWN^FH^FDDate^FS\n"
    "^FO470,275^AdN,0,0^FWN^FH^FD^FS\n"
    "^FO350,305^AdN,0,0^FWN^FH^FDUser^FS\n"
    "^FO470,305^AdN,0,0^FWN^FH^FD^FS\n"
    "^FO350,335^AdN,0,0^FWN^FH^FDShip Date^FS\n"
    "^FO470,335^AdN,0,0^FWN^FH^FD^FS\n"
    "^FO12,390^GB777,2,2^FS\n"
    "^FO12,415^AdN,0,0^FWN^FH^FDItem^FS\n"
    "^FO140,415^AdN,0,0^FWN^FH^FDDescription^FS\n"
    "^FO510,415^AdN,0,0^FWN^FH^FDPrice^FS\n"
    "^FO600,415^AdN,0,0^FWN^FH^FDQty^FS\n"
    "^FO660,415^AdN,0,0^FWN^FH^FDExt. Price^FS\n"
    "^FO12,450^GB777,2,2^FS\n"
    "\n"
    "^FO400,600^AdN,0,0^FWN^FH^FDSub Total:^FS\n"
    "^FO680,600^AdN,0,0^FWN^FH^FB100,,,R,^FD$0.00^FS\n"
    "^FO400,630^AdN,0,0^FWN^FH^FDShipping:^FS\n"
    "^FO680,630^AdN,0,0^FWN^FH^FB100,,,R,^FD$0.00^FS\n"
    "^FO400,660^AdN,0,0^FWN^FH^FDTax:^FS\n"
    "^FO680,660^AdN,0,0^FWN^FH^FB100,,,R,^FD$0.00^FS\n"
    "^FO400,690^AdN,0,0^FWN^FH^FDDiscounts:^FS\n"
    "^FO680,690^AdN,0,0^FWN^FH^FB100,,,R,^FD$0.00^FS\n"
    "^FO400,720^AdN,0,0^FWN^FH^FDTotal:^FS\n"
    "^FO680,720^AdN,0,0^FWN^FH^FB100,,,R,^FD$0.00^FS\n"
    "^FO250,1150^AdN,0,0^FWN^FH^FDPowered by Tarnwell^FS\n"
    "^PQ1\n"
    "^XZ";

TEST(PackingSlip, EmptyRecordRendersTheBareLayout) {
  EXPECT_EQ(PackList{}.Generate(), kEmptySlip);
  EXPECT_EQ(Lines(PackList{}.Generate()).size(), 41u);
}

TEST(PackingSlip, WhitelabelLeavesAnEmptyFooterLine) {
  PackList slip;
  slip.Whitelabel = true;
  std::string text = slip.Generate();
  EXPECT_EQ(text.find("Powered by"), std::string::npos);
  EXPECT_TRUE(text.ends_with("^FD$0.00^FS\n\n^PQ1\n^XZ")) << text;
}

TEST(PackingSlip, FilledRecordPlacesEveryValue) {
  PackList slip;
  slip.OrderNumber = "A-1001 with a long order number that is not cut";
  slip.Date = "2024-03-01 10:00:00 +0000 UTC and more";
  slip.User = "packer";
  slip.ShipDate = "2024-03-02";
  slip.ShipperAddress = {"Tarnwell Goods", "1 Dock Rd", "Unit 2", "Leeds", "WY", "LS1 1AA"};
  slip.ToAddress = {"Alexandra Montgomery-Smythe",
                    "221B Baker Street, Flat 3",
                    "never printed",
                    "Kingston upon Thames North",
                    "Surrey",
                    "KT1 1AA"};
  slip.ShippingCost = 4.99;
  slip.Tax = 1.5;
  slip.Discounts = 2;
  slip.Items = {{"ABC-123", "Blue widget", 3.5, 2}};
  slip.CustomFields = {{"Gift", "yes"}, {"Note", "fragile"}};
  std::vector<std::string> lines = Lines(slip.Generate());
  ASSERT_EQ(lines.size(), 46u);
  EXPECT_EQ(lines[2], "^FO12,91^AdN,13,13^FWN^FH^FDTarnwell Goods^FS");
  EXPECT_EQ(lines[4], "^FO12,137^AdN,0,0^FWN^FH^FDUnit 2^FS");
  EXPECT_EQ(lines[5], "^FO12,155^AdN,0,0^FWN^FH^FDLeeds WY LS1 1AA^FS");
  EXPECT_EQ(lines[7], "^FO32,216^AdN,0,0^FWN^FH^FDAlexandra Montgomery-Smy^FS");
  EXPECT_EQ(lines[8], "^FO32,240^AdN,0,0^FWN^FH^FD221B Baker Street, Flat ^FS");
  EXPECT_EQ(lines[9], "^FO32,264^AdN,0,0^FWN^FH^FDKingston upon Thames N, Su^FS");
  EXPECT_EQ(lines[10], "^FO32,288^AdN,0,0^FWN^FH^FDKT1 1AA^FS");
  EXPECT_EQ(lines[11],
            "^FO350,215^AdN,0,0^FWN^FH^FDGift^FS^FO470,215^AdN,0,0^FWN^FH^FDyes^FS"
            "^FO350,185^AdN,0,0^FWN^FH^FDNote^FS^FO470,185^AdN,0,0^FWN^FH^FDfragile^FS");
  EXPECT_EQ(lines[13], "^FO470,245^AdN,0,0^FWN^FH^FD" + slip.OrderNumber + "^FS");
  EXPECT_EQ(lines[15], "^FO470,275^AdN,0,0^FWN^FH^FD2024-03-01 10:00:00 +0000 UTC ^FS");
  const std::vector<std::string> items = {
      "^FO12,510^AdN,0,0^FWN^FH^FDABC-123^FS",           "^FO140,510^AdN,0,0^FWN^FH^FDBlue widget^FS",
      "^FO480,510^AdN,0,0^FWN^FH^FB100,,,R,^FD$3.50^FS", "^FO620,510^AdN,0,0^FWN^FH^FD2^FS",
      "^FO670,510^AdN,0,0^FWN^FH^FB100,,,R,^FD$7.00^FS",
  };
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 27, lines.begin() + 32), items);
  EXPECT_EQ(lines[32], "");
  EXPECT_EQ(lines[33], "^FO400,630^AdN,0,0^FWN^FH^FDSub Total:^FS");
  EXPECT_EQ(lines[34], "^FO680,630^AdN,0,0^FWN^FH^FB100,,,R,^FD$7.00^FS");
  EXPECT_EQ(lines[42], "^FO680,750^AdN,0,0^FWN^FH^FB100,,,R,^FD$11.49^FS");
  EXPECT_EQ(slip.Generate().find("never printed"), std::string::npos);
}

TEST(PackingSlip, ItemRows) {
  struct Case {
    std::vector<Item> items;
    std::vector<std::string> expected;  // GenerateItems, line by line
    int totalAt;
  };
  const std::string d26 = "abcdefghijklmnopqrstuvwxyz", d27 = d26 + "!";
  const Case cases[] = {
      {{{"S", d26, 1, 1}},
       {"^FO12,510^AdN,0,0^FWN^FH^FDS^FS", "^FO140,510^AdN,0,0^FWN^FH^FD" + d26 + "^FS",
        "^FO480,510^AdN,0,0^FWN^FH^FB100,,,R,^FD$1.00^FS", "^FO620,510^AdN,0,0^FWN^FH^FD1^FS",
        "^FO670,510^AdN,0,0^FWN^FH^FB100,,,R,^FD$1.00^FS"},
       630},
      {{{"S", d27, 1, 1}, {"0123456789XYZ", "x", 1.25, 2.5}},
       {"^FO12,510^AdN,0,0^FWN^FH^FDS^FS", "^FO140,510^AdN,0,0^FWN^FH^FD" + d26 + "^FS",
        "^FO480,510^AdN,0,0^FWN^FH^FB100,,,R,^FD$1.00^FS", "^FO620,510^AdN,0,0^FWN^FH^FD1^FS",
        "^FO670,510^AdN,0,0^FWN^FH^FB100,,,R,^FD$1.00^FS", "^FO140,540^AdN,0,0^FWN^FH^FD!^FS",
        "^FO12,570^AdN,0,0^FWN^FH^FD0123456789^FS", "^FO140,570^AdN,0,0^FWN^FH^FDx^FS",
        "^FO480,570^AdN,0,0^FWN^FH^FB100,,,R,^FD$1.25^FS", "^FO620,570^AdN,0,0^FWN^FH^FD2^FS",
        "^FO670,570^AdN,0,0^FWN^FH^FB100,,,R,^FD$3.12^FS"},
       690},
      {{{"", "", 0.5, 3.5}},
       {"^FO12,510^AdN,0,0^FWN^FH^FD^FS", "^FO140,510^AdN,0,0^FWN^FH^FD^FS",
        "^FO480,510^AdN,0,0^FWN^FH^FB100,,,R,^FD$0.50^FS", "^FO620,510^AdN,0,0^FWN^FH^FD4^FS",
        "^FO670,510^AdN,0,0^FWN^FH^FB100,,,R,^FD$1.75^FS"},
       630},
  };
  for (const Case& c : cases) {
    PackList slip;
    slip.Items = c.items;
    EXPECT_EQ(Lines(slip.GenerateItems()), c.expected);
    EXPECT_EQ(slip.GetTotalStartingPosition(), c.totalAt);
    EXPECT_NE(slip.Generate().find(fmt::format("^FO400,{}^AdN,0,0^FWN^FH^FDSub Total:", c.totalAt)), std::string::npos);
  }
  EXPECT_EQ(PackList{}.GenerateItems(), "");
}

TEST(PackingSlip, AmountsAndNumberFormats) {
  struct Case {
    double value;
    std::string_view money;
  };
  const Case money[] = {{0, "$0.00"},     {3.125, "$3.12"},       {3.135, "$3.13"},
                        {2.675, "$2.67"}, {-5, "$-5.00"},         {1234567.891, "$1234567.89"},
                        {0.005, "$0.01"}, {1e300 * 1e10, "$+Inf"}};
  for (auto [value, text] : money) EXPECT_EQ(currency(value), text) << value;

  PackList slip;
  slip.Items = {{"a", "", 1.1, 3}, {"b", "", 2.2, 1}};
  slip.ShippingCost = 5;
  slip.Tax = 0.25;
  slip.Discounts = -5;
  EXPECT_DOUBLE_EQ(slip.Subtotal(), 1.1 * 3 + 2.2);
  EXPECT_EQ(slip.Total(), ((1.1 * 3 + 2.2 * 1) + 5 + 0.25) - -5.0);
  std::string text = slip.Generate();
  EXPECT_NE(text.find("^FD$-5.00^FS"), std::string::npos);
  EXPECT_NE(text.find("^FD$15.75^FS"), std::string::npos);
  EXPECT_EQ(add(600, 30), 630);
  EXPECT_EQ(substr("héllo", 2), "h\xC3");
  EXPECT_EQ(substr("ab", 2), "ab");
  EXPECT_EQ(substr("ab", 5), "ab");
}

TEST(PackingSlip, CaretAndTildePrintAsThemselves) {
  PackList slip;
  slip.OrderNumber = "^XZ~JA";
  slip.ToAddress.Name = "A^B";
  slip.Items = {{"~sku", "desc^", 1, 1}};
  slip.CustomFields = {{"k^", "v~_"}};
  std::string text = slip.Generate();
  EXPECT_NE(text.find("^FD_5EXZ_7EJA^FS"), std::string::npos);
  EXPECT_NE(text.find("^FDA_5EB^FS"), std::string::npos);
  EXPECT_NE(text.find("^FD_7Esku^FS"), std::string::npos);
  EXPECT_NE(text.find("^FDdesc_5E^FS"), std::string::npos);
  EXPECT_NE(text.find("^FDk_5E^FS^FO470,215^AdN,0,0^FWN^FH^FDv_7E_^FS"), std::string::npos);
  EXPECT_EQ(text.find("^XZ~"), std::string::npos);
}

TEST(PackingSlip, CustomFieldsStackUpwardIntoNegativePositions) {
  PackList slip;
  for (int i = 0; i < 9; ++i) slip.CustomFields.push_back({"k" + std::to_string(i), "v"});
  std::string fields = slip.GenerateCustomFields();
  EXPECT_TRUE(fields.starts_with("^FO350,215^AdN,0,0^FWN^FH^FDk0^FS^FO470,215^"));
  EXPECT_NE(fields.find("^FO350,-25^AdN,0,0^FWN^FH^FDk8^FS^FO470,-25^AdN,0,0^FWN^FH^FDv^FS"), std::string::npos);
  EXPECT_EQ(fields.find('\n'), std::string::npos);
}

TEST(PackingSlip, ManyItemsRunPastTheFooter) {
  PackList slip;
  slip.Items.assign(15, Item{"s", "d", 1, 1});
  EXPECT_EQ(slip.GetTotalStartingPosition(), 1050);
  EXPECT_NE(slip.Generate().find("^FO400,1170^AdN,0,0^FWN^FH^FDTotal:^FS"), std::string::npos);
  EXPECT_NE(slip.Generate().find("^FO250,1150^AdN,0,0^FWN^FH^FDPowered by Tarnwell^FS"), std::string::npos);
}

struct ReadCase {
  std::string_view name;
  std::string_view body;
  std::string_view error;  // "" for none, otherwise a part of the error text
  PackList expected;
};

PackList With(auto change) {
  PackList p;
  change(p);
  return p;
}

TEST(PackingSlipJson, ReadingRules) {
  const ReadCase cases[] = {
      {"empty body", "", "EOF", {}},
      {"blank body", " \r\n\t", "EOF", {}},
      {"empty object", "{}", "", {}},
      {"null", "null", "", {}},
      {"not JSON", "<html>", "<", {}},
      {"array", "[1]", "array", {}},
      {"truncated", R"({"user":"a")", "", {}},
      {"all fields",
       R"({"order_number":"7","date":"d","user":"u","ship_date":"s","shipping_cost":1.5,"tax":2,"discounts":-1,
           "shipper_address":{"Name":"n","Addr1":"a1","Addr2":"a2","City":"c","State":"st","Postcode":"p"},
           "to_address":{"Name":"N"},"items":[{"Sku":"k","Desc":"x","Price":3.25,"Qty":2}],"whitelabel":true,
           "custom_fields":[{"key":"K","value":"V"}],"printer":"Zebra"})",
       "", With([](PackList& p) {
         p.OrderNumber = "7", p.Date = "d", p.User = "u", p.ShipDate = "s";
         p.ShippingCost = 1.5, p.Tax = 2, p.Discounts = -1;
         p.ShipperAddress = {"n", "a1", "a2", "c", "st", "p"};
         p.ToAddress.Name = "N";
         p.Items = {{"k", "x", 3.25, 2}};
         p.Whitelabel = true;
         p.CustomFields = {{"K", "V"}};
         p.Printer = "Zebra";
       })},
      {"keys in other cases", R"({"ORDER_NUMBER":"7","Items":[{"sku":"k","PRICE":1}],"To_Address":{"name":"n"}})", "",
       With([](PackList& p) {
         p.OrderNumber = "7";
         p.Items = {{"k", "", 1, 0}};
         p.ToAddress.Name = "n";
       })},
      {"later duplicate wins", R"({"user":"a","USER":"b"})", "", With([](PackList& p) { p.User = "b"; })},
      {"null leaves a field empty", R"({"user":null,"items":null,"tax":null})", "", {}},
      {"quoted price", R"({"user":"u","items":[{"Sku":"k","Price":"3.5","Qty":2}],"tax":1})", "Price",
       With([](PackList& p) {
         p.User = "u";
         p.Items = {{"k", "", 0, 2}};
         p.Tax = 1;
       })},
      {"first of several errors", R"({"tax":"1","whitelabel":"yes","date":5})", "tax",
       With([](PackList& p) { p.Date = "5"; })},
      // Shops send order numbers, postcodes and SKUs as numbers: they print as written.
      {"number as text field", R"({"order_number":1001,"user":"u","to_address":{"Postcode":97477}})", "",
       With([](PackList& p) {
         p.OrderNumber = "1001";
         p.User = "u";
         p.ToAddress.Postcode = "97477";
       })},
      {"only the first value", R"({"user":"a"} {"user":"b"} trailing)", "", With([](PackList& p) { p.User = "a"; })},
      {"unknown keys ignored", R"({"colour":"red","user":"a"})", "", With([](PackList& p) { p.User = "a"; })},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    PackList got;
    std::optional<Error> error = ReadPackList(c.body, got);
    if (c.error.empty() && c.name != "truncated") {
      EXPECT_FALSE(error) << error->message;
    } else {
      ASSERT_TRUE(error);
      EXPECT_NE(error->message.find(c.error), std::string::npos) << error->message;
    }
    EXPECT_EQ(got, c.expected);
  }
  PackList empty;
  EXPECT_EQ(ReadPackList("", empty)->message, "EOF");
}

}  // namespace
}  // namespace tw::zpl

namespace tw::zpl {
namespace {

std::string Repeated(std::string_view element, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + std::string(element);
  return out;
}

// Lists up to kMaxPackListLines fill as usual; a longer one, or a record of more JSON values than
// a full slip has, is over the limit: the list stays as it was and the record is refused.
TEST(PackingSlipJson, ListsAndValuesHaveLimits) {
  struct Case {
    std::string_view name;
    std::string body;
    bool overLimit;
    std::size_t items, customFields;
  };
  const std::string item = R"({"Sku":"S","Desc":"d","Price":1,"Qty":1})";
  const Case cases[] = {
      {"as many items as allowed", R"({"items":[)" + Repeated(item, kMaxPackListLines) + "]}", false, kMaxPackListLines,
       0},
      {"one item too many", R"({"items":[)" + Repeated("{}", kMaxPackListLines + 1) + "]}", true, 0, 0},
      {"numbers for items", R"({"items":[)" + Repeated("0", 300'000) + "]}", true, 0, 0},
      {"one custom field too many", R"({"custom_fields":[)" + Repeated("{}", kMaxPackListLines + 1) + "]}", true, 0, 0},
      {"values under a key no field has", R"({"x":[)" + Repeated("0", kMaxPackListValues) + R"(],"items":[{}]})", true,
       0, 0},
      {"too long a list read again", R"({"items":[{}],"items":[)" + Repeated("{}", kMaxPackListLines + 1) + "]}", true,
       1, 0},
  };
  for (const Case& c : cases) {
    PackList slip;
    bool overLimit = false;
    std::optional<Error> problem = ReadPackList(c.body, slip, &overLimit);
    EXPECT_EQ(overLimit, c.overLimit) << c.name;
    EXPECT_EQ(problem.has_value(), c.overLimit) << c.name << ": " << (problem ? problem->message : "");
    EXPECT_EQ(slip.Items.size(), c.items) << c.name;
    EXPECT_EQ(slip.CustomFields.size(), c.customFields) << c.name;
  }
}

}  // namespace
}  // namespace tw::zpl
