// The page template engine and the template functions.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "templates/funcs.h"
#include "templates/templates.h"

namespace tw::templates {
namespace {

std::string Render(std::string_view text, const Value& data) {
  TemplateSet set("page", StandardFuncs());
  auto parsed = set.Parse(text);
  EXPECT_TRUE(parsed) << text << ": " << parsed.error().message;
  std::string out;
  auto done = set.Execute(out, "page", data);
  EXPECT_TRUE(done) << text << ": " << done.error().message;
  return out;
}

Value Params() {
  return Value(Value::Map{
      {"Printer", Value("Zebra <B>")},
      {"Printers", Value(Value::List{Value("HP \"Laser\""), Value("Zebra <B>"), Value("Dymo & Co's")})},
      {"Empty", Value(Value::List{})},
      {"LabelsPrinted", Value(std::int64_t{9007199254740993})},
      {"Yes", Value(true)},
      {"Blank", Value("")},
      {"Config", Value(Value::Map{{"ExecPath", Value("C:\\Tarnwell")}})},
  });
}

struct RenderCase {
  std::string_view name;
  std::string_view text;
  std::string_view expected;
};

const RenderCase kWithParams[] = {
    {"plain text passes", "<b>{x}</b>", "<b>{x}</b>"},
    {"value inserted unescaped", "{{.Printer}}", "Zebra <B>"},
    {"html escapes the five characters", "{{html .Printer}}|{{.Printer | html}}|{{html \"&'\\\"\"}}",
     "Zebra &lt;B&gt;|Zebra &lt;B&gt;|&amp;&#39;&#34;"},
    {"nested field", "{{.Config.ExecPath}}/config.json", "C:\\Tarnwell/config.json"},
    {"missing key prints no value", "[{{.Nope}}] [{{.Config.Nope}}] [{{.Nope.Deeper}}]",
     "[<no value>] [<no value>] [<no value>]"},
    {"64-bit integer", "{{.LabelsPrinted}}", "9007199254740993"},
    {"list and flag print like Go", "{{.Printers}} {{.Yes}}", "[HP \"Laser\" Zebra <B> Dymo & Co's] true"},
    {"if and else", "{{if .Yes}}a{{else}}b{{end}}{{if .Blank}}c{{else}}d{{end}}{{if .Nope}}e{{end}}", "ad"},
    {"else if chain shares one end", "{{if .Blank}}1{{else if .Nope}}2{{else if .Yes}}3{{else}}4{{end}}", "3"},
    {"not, and, or", "{{if not .Blank}}n{{end}}{{if and .Yes .Printer}}a{{end}}{{or .Blank .Printer}}",
     "naZebra <B>"},
    {"range with eq against the root marks the current entry",
     "{{range .Printers}}<{{if eq . $.Printer}}*{{end}}{{urlEncode .}}>{{end}}",
     "<HP+%22Laser%22><*Zebra+%3CB%3E><Dymo+%26+Co%27s>"},
    {"equalFold marks the current entry in any letter case, as the spooler matches names",
     "{{range .Printers}}<{{if equalFold . \"zEBRA <b>\"}}*{{end}}{{.}}>{{end}}", "<HP \"Laser\"><*Zebra <B>><Dymo & Co's>"},
    {"range variables", "{{range $i, $p := .Printers}}{{$i}}={{len $p}};{{end}}", "0=10;1=9;2=11;"},
    {"range else on empty and missing", "{{range .Empty}}x{{else}}none{{end}},{{range .Nope}}x{{else}}none{{end}}",
     "none,none"},
    {"with rebinds the dot", "{{with .Config}}{{.ExecPath}}{{end}}{{with .Nope}}x{{else}}y{{end}}", "C:\\Tarnwelly"},
    {"variable declaration prints nothing", "{{$p := .Printer}}[{{$p}}]", "[Zebra <B>]"},
    {"trim markers eat blanks on their side only", "a  \n {{- \"b\" -}} \n  c {{.Yes}} d", "abc true d"},
    {"comments vanish", "a{{/* a comment with }} inside */}}b{{- /* trimmed */ -}} c", "abc"},
    {"quoted strings keep braces", "{{\"}}{{\"}}", "}}{{"},
    {"print joins operands", "{{print \"a\" 1 2 \"b\"}}", "a1 2b"},
    {"parenthesised pipeline", "{{urlEncode (print .Printer \"!\")}}", "Zebra+%3CB%3E%21"},
};

TEST(Templates, RendersActionsAsGoTextTemplatesDo) {
  for (const auto& c : kWithParams) EXPECT_EQ(Render(c.text, Params()), c.expected) << c.name;
}

TEST(Templates, WithoutParametersEveryReferenceIsNoValueAndConditionsAreFalse) {
  std::string page =
      "{{.Host}}:{{.Port}} {{html .Printer}} {{if .LogoPath}}logo{{else}}builtin{{end}} "
      "[{{range .Printers}}{{.}}{{end}}] {{currentYear}}";
  std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  EXPECT_EQ(Render(page, Value()), "<no value>:<no value> &lt;no value&gt; builtin [] " +
                                       std::to_string(local.tm_year + 1900));
}

TEST(Templates, PageFileDefinesContentForTheFrame) {
  TemplateSet set("layout", StandardFuncs());
  ASSERT_TRUE(set.Parse("<body>{{template \"content\" .}}</body>"));
  // A page file holds only definitions: its blank top level must not replace the frame.
  ASSERT_TRUE(set.Parse("\n{{define \"content\"}}<p>{{.Version}}</p>{{end}}\n"));
  std::string out;
  ASSERT_TRUE(set.Execute(out, "layout", Value(Value::Map{{"Version", Value("0.2.90")}})));
  EXPECT_EQ(out, "<body><p>0.2.90</p></body>");
}

TEST(Templates, FileThatDoesNotParseAddsNothing) {
  const std::string_view kBroken[] = {
      "{{define \"content\"}}{{.X}",                       // unclosed action
      "{{define \"content\"}}{{if .X}}x{{end}}",           // define without end
      "{{define \"content\"}}{{nosuchfunc .X}}{{end}}",    // unknown function
      "{{define \"content\"}}x{{end}}{{end}}",             // end without a start
      "{{define \"content\"}}{{\"open}}{{end}}",           // unterminated string
      "{{define \"content\"}}{{else}}{{end}}",             // else outside if
      "{{define \"content\"}}{{range}}{{end}}{{end}}",     // range without a value
  };
  for (std::string_view text : kBroken) {
    TemplateSet set("layout", StandardFuncs());
    ASSERT_TRUE(set.Parse("frame"));
    auto parsed = set.Parse(text);
    EXPECT_FALSE(parsed) << text;
    EXPECT_FALSE(set.Has("content")) << text;
    std::string out;
    EXPECT_TRUE(set.Execute(out, "layout", Value()));
    EXPECT_EQ(out, "frame") << "the main template must survive a broken file: " << text;
  }
}

TEST(Templates, ExecutionFailureKeepsWhatWasWritten) {
  TemplateSet set("layout", StandardFuncs());
  ASSERT_TRUE(set.Parse("<html>{{.A}}\n{{template \"content\" .}}</html>"));
  std::string out;
  auto done = set.Execute(out, "layout", Value(Value::Map{{"A", Value("head")}}));
  ASSERT_FALSE(done);
  EXPECT_EQ(out, "<html>head\n");
  EXPECT_NE(done.error().message.find("\"content\""), std::string::npos) << done.error().message;

  std::string more;
  TemplateSet bad("page", StandardFuncs());
  ASSERT_TRUE(bad.Parse("ok {{urlEncode .N}}"));
  EXPECT_FALSE(bad.Execute(more, "page", Value(Value::Map{{"N", Value(5)}})));  // urlEncode wants text
  EXPECT_EQ(more, "ok ");
}

TEST(Templates, SelfIncludingTemplateStopsInsteadOfOverflowingTheStack) {
  TemplateSet set("layout", StandardFuncs());
  ASSERT_TRUE(set.Parse("{{define \"loop\"}}x{{template \"loop\" .}}{{end}}{{template \"loop\" .}}"));
  std::string out;
  EXPECT_FALSE(set.Execute(out, "layout", Value()));
}

}  // namespace
}  // namespace tw::templates
