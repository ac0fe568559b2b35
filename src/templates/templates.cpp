#include "templates/templates.h"
#include "util/text.h"

#include <fmt/format.h>

#include <cctype>
#include <optional>
#include <utility>

namespace tw::templates {

// Parsed form: a template is a list of nodes; actions hold pipelines of commands of operands.
struct Pipeline;

struct Operand {
  enum Kind { kDot, kField, kVariable, kString, kInt, kBool, kNil, kFunc, kPipe } kind = kDot;
  std::string name;                  // variable ("$x", "$") or function name
  std::vector<std::string> fields;   // field chain after the dot, variable or pipe
  std::string text;                  // string literal
  std::int64_t number = 0;
  bool flag = false;
  std::shared_ptr<Pipeline> pipe;    // parenthesised pipeline
};

struct Command {
  std::vector<Operand> operands;
};

struct Pipeline {
  std::vector<std::string> declared;  // "$i", "$x" of "{{$x := ...}}" or "{{range $i, $x := ...}}"
  std::vector<Command> commands;
};

struct Node {
  enum Kind { kText, kAction, kIf, kRange, kWith, kTemplate } kind = kText;
  int line = 0;
  std::string text;  // literal text, or the invoked template's name
  bool hasPipe = false;
  Pipeline pipe;
  std::vector<Node> list;
  std::vector<Node> elseList;
};

using NodeList = std::vector<Node>;

struct TemplateSet::Impl {
  std::string name;
  FuncMap funcs;
  std::map<std::string, std::shared_ptr<const NodeList>, std::less<>> templates;
};

namespace {

constexpr int kMaxDepth = 1000;
constexpr std::string_view kNoValue = "<no value>";

// Errors of parsing and execution unwind to the public entry points and become values there.
struct TemplateError {
  std::string message;
};

// ---- Values ----------------------------------------------------------------------------------

std::string SprintValues(std::span<const Value> values) {
  // Go's Sprint: a blank between operands when neither side is a text.
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0 && !values[i].AsString() && !values[i - 1].AsString()) out += ' ';
    out += values[i].Text();
  }
  return out;
}

// ---- Lexing of the text into text pieces and actions -----------------------------------------

struct Piece {
  bool isAction = false;
  std::string text;  // text, or the inside of the action without delimiters and trim marks
  int line = 0;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::vector<Piece> SplitPieces(std::string_view src) {
  std::vector<Piece> pieces;
  int line = 1;
  size_t pos = 0;
  bool trimNext = false;
  auto countLines = [&](std::string_view s) {
    for (char c : s) line += c == '\n';
  };
  while (pos <= src.size()) {
    size_t open = src.find("{{", pos);
    std::string_view text = src.substr(pos, open == std::string_view::npos ? std::string_view::npos : open - pos);
    int textLine = line;
    countLines(text);
    bool trimBefore =
        open != std::string_view::npos && open + 3 < src.size() && src[open + 2] == '-' && IsSpace(src[open + 3]);
    std::string_view kept = text;
    if (trimNext) {
      while (!kept.empty() && IsSpace(kept.front())) kept.remove_prefix(1);
    }
    if (trimBefore) {
      while (!kept.empty() && IsSpace(kept.back())) kept.remove_suffix(1);
    }
    if (!kept.empty()) pieces.push_back({false, std::string(kept), textLine});
    if (open == std::string_view::npos) break;

    size_t start = open + 2 + (trimBefore ? 2 : 0);
    int actionLine = line;
    // Comments may hold anything up to "*/" and its closing delimiter.
    size_t scan = start;
    while (scan < src.size() && IsSpace(src[scan])) ++scan;
    size_t close = std::string_view::npos;
    if (src.substr(scan, 2) == "/*") {
      size_t end = src.find("*/", scan + 2);
      if (end == std::string_view::npos) throw TemplateError{fmt::format("{}: unclosed comment", actionLine)};
      size_t after = end + 2;
      trimNext = src.substr(after, 4) == " -}}";
      if (trimNext) after += 2;
      if (src.substr(after, 2) != "}}") {
        throw TemplateError{fmt::format("{}: comment ends before closing delimiter", actionLine)};
      }
      countLines(src.substr(open, after + 2 - open));
      pos = after + 2;
      continue;
    }
    // Find the closing "}}" outside quotes.
    char quote = 0;
    for (size_t i = start; i < src.size(); ++i) {
      char c = src[i];
      if (quote) {
        if (c == '\\' && quote == '"') {
          ++i;
        } else if (c == quote) {
          quote = 0;
        } else if (c == '\n' && quote == '"') {
          throw TemplateError{fmt::format("{}: unterminated quoted string", actionLine)};
        }
        continue;
      }
      if (c == '"' || c == '`') {
        quote = c;
      } else if (c == '}' && i + 1 < src.size() && src[i + 1] == '}') {
        close = i;
        break;
      }
    }
    if (close == std::string_view::npos) throw TemplateError{fmt::format("{}: unclosed action", actionLine)};
    std::string_view inside = src.substr(start, close - start);
    trimNext = inside.size() >= 2 && inside.back() == '-' && IsSpace(inside[inside.size() - 2]);
    if (trimNext) inside.remove_suffix(2);
    countLines(src.substr(open, close + 2 - open));
    pieces.push_back({true, std::string(inside), actionLine});
    pos = close + 2;
  }
  return pieces;
}

// ---- Lexing of an action into tokens ---------------------------------------------------------

struct Token {
  enum Kind { kIdent, kField, kVariable, kString, kNumber, kPipe, kOpen, kClose, kDeclare, kAssign, kComma, kDot } kind;
  std::string text;
  std::vector<std::string> fields;
};

bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::vector<std::string> ReadFieldChain(std::string_view s, size_t& i) {
  std::vector<std::string> fields;
  while (i < s.size() && s[i] == '.' && i + 1 < s.size() && IsIdentChar(s[i + 1])) {
    size_t start = ++i;
    while (i < s.size() && IsIdentChar(s[i])) ++i;
    fields.emplace_back(s.substr(start, i - start));
  }
  return fields;
}

std::vector<Token> Tokenize(std::string_view s, int line) {
  std::vector<Token> tokens;
  size_t i = 0;
  auto fail = [&](std::string_view what) { throw TemplateError{fmt::format("{}: {}", line, what)}; };
  while (i < s.size()) {
    char c = s[i];
    if (IsSpace(c)) {
      ++i;
    } else if (c == '"') {
      std::string value;
      ++i;
      while (i < s.size() && s[i] != '"') {
        if (s[i] == '\\' && i + 1 < s.size()) {
          char e = s[++i];
          switch (e) {
            case 'n': value += '\n'; break;
            case 't': value += '\t'; break;
            case 'r': value += '\r'; break;
            case '\\': value += '\\'; break;
            case '"': value += '"'; break;
            default: fail(fmt::format("unknown escape sequence \\{}", e));
          }
          ++i;
        } else {
          value += s[i++];
        }
      }
      if (i >= s.size()) fail("unterminated quoted string");
      ++i;
      tokens.push_back({Token::kString, std::move(value), {}});
    } else if (c == '`') {
      size_t end = s.find('`', i + 1);
      if (end == std::string_view::npos) fail("unterminated raw quoted string");
      tokens.push_back({Token::kString, std::string(s.substr(i + 1, end - i - 1)), {}});
      i = end + 1;
    } else if (c == '|') {
      tokens.push_back({Token::kPipe, "|", {}});
      ++i;
    } else if (c == '(') {
      tokens.push_back({Token::kOpen, "(", {}});
      ++i;
    } else if (c == ')') {
      tokens.push_back({Token::kClose, ")", {}});
      ++i;
    } else if (c == ',') {
      tokens.push_back({Token::kComma, ",", {}});
      ++i;
    } else if (c == ':' && i + 1 < s.size() && s[i + 1] == '=') {
      tokens.push_back({Token::kDeclare, ":=", {}});
      i += 2;
    } else if (c == '=') {
      tokens.push_back({Token::kAssign, "=", {}});
      ++i;
    } else if (c == '.') {
      if (i + 1 < s.size() && IsIdentChar(s[i + 1])) {
        tokens.push_back({Token::kField, "", ReadFieldChain(s, i)});
      } else {
        tokens.push_back({Token::kDot, ".", {}});
        ++i;
      }
    } else if (c == '$') {
      size_t start = i++;
      while (i < s.size() && IsIdentChar(s[i])) ++i;
      std::string name(s.substr(start, i - start));
      tokens.push_back({Token::kVariable, std::move(name), ReadFieldChain(s, i)});
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '-' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      size_t start = i++;
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
      tokens.push_back({Token::kNumber, std::string(s.substr(start, i - start)), {}});
    } else if (IsIdentChar(c)) {
      size_t start = i;
      while (i < s.size() && IsIdentChar(s[i])) ++i;
      tokens.push_back({Token::kIdent, std::string(s.substr(start, i - start)), {}});
    } else {
      fail(fmt::format("unexpected {:?} in command", std::string(1, c)));
    }
  }
  return tokens;
}

// ---- Parsing ---------------------------------------------------------------------------------

class Parser {
 public:
  Parser(const TemplateSet::Impl& set, std::vector<Piece> pieces) : set_(set), pieces_(std::move(pieces)) {}

  // Parses the whole file: its top-level list and the templates it defines.
  void Run(NodeList& top, std::map<std::string, std::shared_ptr<const NodeList>, std::less<>>& defined) {
    defined_ = &defined;
    std::string stop = ParseList(top, /*topLevel=*/true);
    if (!stop.empty()) throw TemplateError{fmt::format("{}: unexpected {{{{{}}}}}", line_, stop)};
  }

 private:
  // Parses nodes into `list` until {{end}} or {{else ...}}; returns "end", "else" (leaving the
  // rest of the else action in rest_) or "" at the end of the file.
  std::string ParseList(NodeList& list, bool topLevel) {
    while (next_ < pieces_.size()) {
      const Piece& piece = pieces_[next_++];
      line_ = piece.line;
      if (!piece.isAction) {
        list.push_back({Node::kText, piece.line, piece.text, false, {}, {}, {}});
        continue;
      }
      std::vector<Token> tokens = Tokenize(piece.text, piece.line);
      if (tokens.empty()) throw TemplateError{fmt::format("{}: missing value for command", line_)};
      const Token& head = tokens.front();
      std::string keyword = head.kind == Token::kIdent ? head.text : "";
      std::span<const Token> rest(tokens.data() + 1, tokens.size() - 1);
      if (keyword == "end") {
        if (!rest.empty()) Fail("unexpected tokens after end");
        if (topLevel) Fail("unexpected {{end}}");
        return "end";
      }
      if (keyword == "else") {
        if (topLevel) Fail("unexpected {{else}}");
        rest_.assign(rest.begin(), rest.end());
        return "else";
      }
      if (keyword == "if" || keyword == "range" || keyword == "with") {
        list.push_back(ParseControl(keyword, rest));
      } else if (keyword == "template") {
        list.push_back(ParseTemplateCall(rest));
      } else if (keyword == "define") {
        if (!topLevel) Fail("define not at top level");
        if (rest.size() != 1 || rest[0].kind != Token::kString) Fail("define needs a quoted name");
        auto body = std::make_shared<NodeList>();
        if (ParseList(*body, false) != "end") Fail("define without {{end}}");
        (*defined_)[rest[0].text] = std::move(body);
      } else {
        Node node{Node::kAction, piece.line, "", true, ParsePipeline(tokens, false), {}, {}};
        list.push_back(std::move(node));
      }
    }
    return "";
  }

  Node ParseControl(const std::string& keyword, std::span<const Token> tokens) {
    Node node;
    node.kind = keyword == "if" ? Node::kIf : keyword == "range" ? Node::kRange : Node::kWith;
    node.line = line_;
    node.hasPipe = true;
    node.pipe = ParsePipeline(tokens, keyword == "range");
    if (node.pipe.commands.empty()) Fail(fmt::format("missing value for {}", keyword));
    std::string stop = ParseList(node.list, false);
    if (stop.empty()) Fail(fmt::format("unexpected EOF in {}", keyword));
    if (stop == "else") {
      std::vector<Token> rest = std::move(rest_);
      if (!rest.empty() && rest[0].kind == Token::kIdent && (rest[0].text == "if" || rest[0].text == "with") &&
          keyword != "range") {
        // "else if" chains share the one closing {{end}}.
        std::string inner = rest[0].text;
        node.elseList.push_back(ParseControl(inner, std::span<const Token>(rest).subspan(1)));
        return node;
      }
      if (!rest.empty()) Fail("unexpected tokens after else");
      if (ParseList(node.elseList, false) != "end") Fail(fmt::format("expected end; found else in {}", keyword));
    }
    return node;
  }

  Node ParseTemplateCall(std::span<const Token> tokens) {
    if (tokens.empty() || tokens[0].kind != Token::kString) Fail("template needs a quoted name");
    Node node{Node::kTemplate, line_, tokens[0].text, tokens.size() > 1, {}, {}, {}};
    if (node.hasPipe) node.pipe = ParsePipeline(tokens.subspan(1), false);
    return node;
  }

  Pipeline ParsePipeline(std::span<const Token> tokens, bool allowTwoVariables) {
    Pipeline pipe;
    size_t i = 0;
    // Declarations: "$x :=" or, for range, "$i, $x :=".
    if (tokens.size() >= 2 && tokens[0].kind == Token::kVariable && tokens[0].fields.empty()) {
      if (tokens[1].kind == Token::kDeclare || tokens[1].kind == Token::kAssign) {
        pipe.declared.push_back(tokens[0].text);
        i = 2;
      } else if (allowTwoVariables && tokens[1].kind == Token::kComma && tokens.size() >= 4 &&
                 tokens[2].kind == Token::kVariable && tokens[3].kind == Token::kDeclare) {
        pipe.declared = {tokens[0].text, tokens[2].text};
        i = 4;
      }
    }
    Command command;
    while (i < tokens.size()) {
      const Token& t = tokens[i];
      if (t.kind == Token::kPipe) {
        if (command.operands.empty()) Fail("missing command before |");
        pipe.commands.push_back(std::move(command));
        command = {};
        ++i;
        continue;
      }
      command.operands.push_back(ParseOperand(tokens, i));
    }
    if (command.operands.empty()) {
      if (!pipe.commands.empty()) Fail("missing command after |");
    } else {
      pipe.commands.push_back(std::move(command));
    }
    if (pipe.commands.empty()) Fail("missing value for command");
    return pipe;
  }

  Operand ParseOperand(std::span<const Token> tokens, size_t& i) {
    const Token& t = tokens[i++];
    Operand op;
    switch (t.kind) {
      case Token::kDot: op.kind = Operand::kDot; break;
      case Token::kField: op.kind = Operand::kField; op.fields = t.fields; break;
      case Token::kVariable:
        op.kind = Operand::kVariable;
        op.name = t.text;
        op.fields = t.fields;
        break;
      case Token::kString: op.kind = Operand::kString; op.text = t.text; break;
      case Token::kNumber:
        op.kind = Operand::kInt;
        try {
          op.number = std::stoll(t.text);
        } catch (...) {
          Fail(fmt::format("bad number {}", t.text));
        }
        break;
      case Token::kIdent:
        if (t.text == "true" || t.text == "false") {
          op.kind = Operand::kBool;
          op.flag = t.text == "true";
        } else if (t.text == "nil") {
          op.kind = Operand::kNil;
        } else {
          if (!IsFunction(t.text)) Fail(fmt::format("function {:?} not defined", t.text));
          op.kind = Operand::kFunc;
          op.name = t.text;
        }
        break;
      case Token::kOpen: {
        size_t depth = 1, start = i;
        while (i < tokens.size() && depth > 0) {
          if (tokens[i].kind == Token::kOpen) ++depth;
          if (tokens[i].kind == Token::kClose) --depth;
          ++i;
        }
        if (depth != 0) Fail("unclosed left paren");
        op.kind = Operand::kPipe;
        op.pipe = std::make_shared<Pipeline>(ParsePipeline(tokens.subspan(start, i - 1 - start), false));
        if (i < tokens.size() && tokens[i].kind == Token::kField) op.fields = tokens[i++].fields;
        break;
      }
      default: Fail(fmt::format("unexpected {:?} in operand", t.text));
    }
    return op;
  }

  bool IsFunction(std::string_view name) const {
    static constexpr std::string_view kBuiltins[] = {"and", "or", "not", "eq", "ne", "len", "html", "print"};
    for (auto b : kBuiltins) {
      if (b == name) return true;
    }
    return set_.funcs.contains(name);
  }

  [[noreturn]] void Fail(std::string_view what) { throw TemplateError{fmt::format("{}: {}", line_, what)}; }

  const TemplateSet::Impl& set_;
  std::vector<Piece> pieces_;
  size_t next_ = 0;
  int line_ = 1;
  std::vector<Token> rest_;
  std::map<std::string, std::shared_ptr<const NodeList>, std::less<>>* defined_ = nullptr;
};

bool IsBlank(const NodeList& list) {
  for (const Node& n : list) {
    if (n.kind != Node::kText) return false;
    for (char c : n.text) {
      if (!IsSpace(c)) return false;
    }
  }
  return true;
}

// ---- Execution -------------------------------------------------------------------------------

class Executor {
 public:
  Executor(const TemplateSet::Impl& set, std::string& out) : set_(set), out_(out) {}

  void Run(std::string_view name, const Value& data, int depth) {
    auto it = set_.templates.find(name);
    if (it == set_.templates.end()) throw TemplateError{fmt::format("no template {:?} defined", std::string(name))};
    if (depth > kMaxDepth) throw TemplateError{"exceeded maximum template depth"};
    std::string saved = std::exchange(current_, std::string(name));
    std::vector<std::pair<std::string, Value>> savedVars = std::exchange(vars_, {{"$", data}});
    depth_ = depth;
    Walk(*it->second, data);
    vars_ = std::move(savedVars);
    current_ = std::move(saved);
  }

 private:
  void Walk(const NodeList& list, const Value& dot) {
    for (const Node& node : list) {
      line_ = node.line;
      switch (node.kind) {
        case Node::kText: out_ += node.text; break;
        case Node::kAction: {
          Value v = EvalPipeline(node.pipe, dot);
          if (node.pipe.declared.empty()) out_ += v.Text();
          break;
        }
        case Node::kIf:
        case Node::kWith: {
          size_t mark = vars_.size();
          Value v = EvalPipeline(node.pipe, dot);
          if (v.Truth()) {
            Walk(node.list, node.kind == Node::kWith ? v : dot);
          } else {
            Walk(node.elseList, dot);
          }
          vars_.resize(mark);
          break;
        }
        case Node::kRange: WalkRange(node, dot); break;
        case Node::kTemplate: {
          Value arg = node.hasPipe ? EvalPipeline(node.pipe, dot) : Value();
          if (!set_.templates.contains(node.text)) Fail(fmt::format("template {:?} not defined", node.text));
          int savedLine = line_, savedDepth = depth_;
          Run(node.text, arg, depth_ + 1);
          line_ = savedLine;
          depth_ = savedDepth;
          break;
        }
      }
    }
  }

  void WalkRange(const Node& node, const Value& dot) {
    size_t mark = vars_.size();
    Pipeline pipe = node.pipe;
    std::vector<std::string> names = std::move(pipe.declared);
    Value v = EvalPipeline(pipe, dot);
    auto iteration = [&](const Value& key, const Value& element) {
      vars_.resize(mark);
      if (names.size() == 1) vars_.emplace_back(names[0], element);
      if (names.size() == 2) {
        vars_.emplace_back(names[0], key);
        vars_.emplace_back(names[1], element);
      }
      Walk(node.list, element);
    };
    bool any = false;
    if (const auto* list = v.AsList()) {
      for (size_t i = 0; i < list->size(); ++i) {
        any = true;
        iteration(Value(static_cast<std::int64_t>(i)), (*list)[i]);
      }
    } else if (const auto* map = v.AsMap()) {
      for (const auto& [k, e] : *map) {
        any = true;
        iteration(Value(k), e);
      }
    } else if (const auto* n = v.AsInt()) {
      for (std::int64_t i = 0; i < *n; ++i) {
        any = true;
        iteration(Value(i), Value(i));
      }
    } else if (!v.IsNil()) {
      Fail(fmt::format("range can't iterate over {}", v.Text()));
    }
    vars_.resize(mark);
    if (!any) Walk(node.elseList, dot);
    vars_.resize(mark);
  }

  Value EvalPipeline(const Pipeline& pipe, const Value& dot) {
    std::optional<Value> value;
    for (const Command& command : pipe.commands) value = EvalCommand(command, dot, value);
    if (!pipe.declared.empty()) vars_.emplace_back(pipe.declared.back(), *value);
    return *value;
  }

  Value EvalCommand(const Command& command, const Value& dot, const std::optional<Value>& piped) {
    const Operand& first = command.operands.front();
    if (first.kind == Operand::kFunc) {
      std::vector<Value> args;
      for (size_t i = 1; i < command.operands.size(); ++i) args.push_back(EvalOperand(command.operands[i], dot));
      if (piped) args.push_back(*piped);
      return Call(first.name, args);
    }
    if (command.operands.size() > 1 || piped) Fail("can't give argument to non-function");
    if (first.kind == Operand::kNil) Fail("nil is not a command");
    return EvalOperand(first, dot);
  }

  Value EvalOperand(const Operand& op, const Value& dot) {
    switch (op.kind) {
      case Operand::kDot: return dot;
      case Operand::kField: return Fields(dot, op.fields);
      case Operand::kVariable: return Fields(Variable(op.name), op.fields);
      case Operand::kString: return Value(op.text);
      case Operand::kInt: return Value(op.number);
      case Operand::kBool: return Value(op.flag);
      case Operand::kNil: return Value();
      case Operand::kFunc: return Call(op.name, {});
      case Operand::kPipe: return Fields(EvalPipeline(*op.pipe, dot), op.fields);
    }
    return Value();
  }

  Value Variable(const std::string& name) {
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
      if (it->first == name) return it->second;
    }
    Fail(fmt::format("undefined variable: {}", name));
  }

  // A missing key, or a field of nothing, gives nothing.
  Value Fields(Value v, const std::vector<std::string>& fields) {
    for (const std::string& f : fields) {
      if (v.IsNil()) return v;
      const auto* map = v.AsMap();
      if (!map) Fail(fmt::format("can't evaluate field {} in {}", f, v.Text()));
      auto it = map->find(f);
      v = it == map->end() ? Value() : it->second;
    }
    return v;
  }

  Value Call(const std::string& name, std::span<const Value> args) {
    auto arity = [&](size_t n) {
      if (args.size() != n) Fail(fmt::format("wrong number of args for {}: want {} got {}", name, n, args.size()));
    };
    if (name == "not") {
      arity(1);
      return Value(!args[0].Truth());
    }
    if (name == "and" || name == "or") {
      if (args.empty()) Fail(fmt::format("wrong number of args for {}", name));
      for (const Value& a : args) {
        if (a.Truth() == (name == "or")) return a;
      }
      return args.back();
    }
    if (name == "eq") {
      if (args.size() < 2) Fail("missing argument for comparison");
      for (size_t i = 1; i < args.size(); ++i) {
        if (args[0] == args[i]) return Value(true);
      }
      return Value(false);
    }
    if (name == "ne") {
      arity(2);
      return Value(!(args[0] == args[1]));
    }
    if (name == "len") {
      arity(1);
      if (const auto* s = args[0].AsString()) return Value(static_cast<std::int64_t>(s->size()));
      if (const auto* l = args[0].AsList()) return Value(static_cast<std::int64_t>(l->size()));
      if (const auto* m = args[0].AsMap()) return Value(static_cast<std::int64_t>(m->size()));
      Fail(fmt::format("len of {}", args[0].Text()));
    }
    if (name == "html") return Value(util::HtmlEscape(SprintValues(args)));
    if (name == "print") return Value(SprintValues(args));
    auto it = set_.funcs.find(name);
    if (it == set_.funcs.end()) Fail(fmt::format("function {:?} not defined", name));
    Result<Value> result = it->second(args);
    if (!result) Fail(fmt::format("error calling {}: {}", name, result.error().message));
    return *std::move(result);
  }

  [[noreturn]] void Fail(std::string_view what) {
    throw TemplateError{fmt::format("template: {}:{}: executing {:?}: {}", current_, line_, current_, what)};
  }

  const TemplateSet::Impl& set_;
  std::string& out_;
  std::vector<std::pair<std::string, Value>> vars_;
  std::string current_;
  int line_ = 0;
  int depth_ = 0;
};

}  // namespace

const Value::List* Value::AsList() const {
  const auto* p = std::get_if<std::shared_ptr<const List>>(&v_);
  return p ? p->get() : nullptr;
}

const Value::Map* Value::AsMap() const {
  const auto* p = std::get_if<std::shared_ptr<const Map>>(&v_);
  return p ? p->get() : nullptr;
}

bool Value::Truth() const {
  if (IsNil()) return false;
  if (const auto* b = AsBool()) return *b;
  if (const auto* i = AsInt()) return *i != 0;
  if (const auto* s = AsString()) return !s->empty();
  if (const auto* l = AsList()) return !l->empty();
  return !AsMap()->empty();
}

std::string Value::Text() const {
  if (IsNil()) return std::string(kNoValue);
  if (const auto* b = AsBool()) return *b ? "true" : "false";
  if (const auto* i = AsInt()) return std::to_string(*i);
  if (const auto* s = AsString()) return *s;
  std::string out;
  if (const auto* l = AsList()) {
    out = "[";
    for (size_t k = 0; k < l->size(); ++k) out += (k ? " " : "") + (*l)[k].Text();
    return out + "]";
  }
  out = "map[";
  bool first = true;
  for (const auto& [k, v] : *AsMap()) {
    out += (first ? "" : " ") + k + ":" + v.Text();
    first = false;
  }
  return out + "]";
}

bool Value::operator==(const Value& other) const {
  if (v_.index() != other.v_.index()) return false;
  if (const auto* l = AsList()) return *l == *other.AsList();
  if (const auto* m = AsMap()) return *m == *other.AsMap();
  return v_ == other.v_;
}

TemplateSet::TemplateSet(std::string name, FuncMap funcs) : impl_(std::make_unique<Impl>()) {
  impl_->name = std::move(name);
  impl_->funcs = std::move(funcs);
}

TemplateSet::~TemplateSet() = default;
TemplateSet::TemplateSet(TemplateSet&&) noexcept = default;
TemplateSet& TemplateSet::operator=(TemplateSet&&) noexcept = default;

Result<void> TemplateSet::Parse(std::string_view text) {
  try {
    NodeList top;
    std::map<std::string, std::shared_ptr<const NodeList>, std::less<>> defined;
    Parser(*impl_, SplitPieces(text)).Run(top, defined);
    for (auto& [name, body] : defined) impl_->templates[name] = std::move(body);
    if (!IsBlank(top) || !impl_->templates.contains(impl_->name)) {
      impl_->templates[impl_->name] = std::make_shared<const NodeList>(std::move(top));
    }
    return {};
  } catch (const TemplateError& e) {
    return Fail(fmt::format("template: {}:{}", impl_->name, e.message));
  }
}

Result<void> TemplateSet::Execute(std::string& out, std::string_view name, const Value& data) const {
  try {
    Executor(*impl_, out).Run(name, data, 0);
    return {};
  } catch (const TemplateError& e) {
    if (e.message.starts_with("template: ")) return Fail(e.message);
    return Fail("template: " + e.message);
  }
}

bool TemplateSet::Has(std::string_view name) const { return impl_->templates.contains(name); }

}  // namespace tw::templates
