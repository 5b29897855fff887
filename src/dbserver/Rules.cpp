// Rules: the access rules of the database (database.rules.json), parsed and evaluated.
//
// Contents (each part begins at a "// [SECTION] name" line):
//   Values and type errors
//   Expressions: tokens and the parser
//   The rules tree: a node per fixed child, one wildcard
//   Evaluating an expression: snapshots, methods, operators
//   The document: rule nodes from JSON, walking a path
//   Rules: parsing, reads, writes and their validation, indexes
//   Utf16Length: a string's length as the rules count it

#include "dbserver/Rules.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <set>
#include <stdexcept>
#include <utility>

namespace tw::dbserver {
namespace {

using nlohmann::json;

// [SECTION] Values and type errors

struct Value {
    // The type decides which of the fields below carry meaning; the others keep their defaults.
    // Null and Auth need no field at all.
    enum class Type { Null, Bool, Number, String, Object, Snapshot, Auth, Array, Method };
    Type type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string text;  // a string, or a method's name
    db::Path path;     // a snapshot's path
    // Which state a snapshot reads: false for the data before the write, true for the data as it
    // would be after it.
    bool after = false;
    std::vector<Value> items;
    std::shared_ptr<Value> receiver;  // a method's object

    static Value Bool(bool b) {
        Value v;
        v.type = Type::Bool;
        v.boolean = b;
        return v;
    }
    static Value Number(double n) {
        Value v;
        v.type = Type::Number;
        v.number = n;
        return v;
    }
    static Value String(std::string s) {
        Value v;
        v.type = Type::String;
        v.text = std::move(s);
        return v;
    }
    // A snapshot holds only a place and a state, no data. The tree is read when a method asks for
    // it, so a chain of child() calls costs no reads until its last step.
    static Value Snapshot(db::Path p, bool after) {
        Value v;
        v.type = Type::Snapshot;
        v.path = std::move(p);
        v.after = after;
        return v;
    }
};

// A type error while evaluating: the expression is false.
struct TypeError {};

// [SECTION] Expressions: tokens and the parser

struct Expr {
    // The kind fixes the layout of parts. Member has the object in parts[0]; Call has its Member
    // in parts[0] and the arguments after it; Unary has one operand; Binary, And and Or have two;
    // Ternary has condition, yes and no; Array has its elements.
    enum class Kind { Literal, Name, Variable, Array, Member, Call, Unary, Binary, And, Or, Ternary };
    Kind kind = Kind::Literal;
    Value literal;
    std::string name;  // a name, a variable, a member, an operator
    std::vector<std::unique_ptr<Expr>> parts;
};
using ExprPtr = std::unique_ptr<Expr>;

// The parser checks calls against these names, so a misspelt method fails when the rules are
// loaded. Whether a method suits its object and arguments is only known in CallMethod.
const std::set<std::string> kMethods = {"child",       "parent",   "val",         "exists",     "hasChild",
                                        "hasChildren", "isString", "isNumber",    "isBoolean",  "contains",
                                        "beginsWith",  "endsWith", "toLowerCase", "toUpperCase"};

struct Token {
    enum class Kind { End, Number, String, Name, Op };
    Kind kind = Kind::End;
    std::string text;
    double number = 0;
    // Zero-based offset in the source; Fail adds one for the message.
    std::size_t at = 0;
};

// Recursive descent over a token list, one method per precedence level from Ternary down to
// Primary, each calling the next tighter one for its operands. An instance serves one expression.
// Errors leave as std::runtime_error, to which ParseRule adds the rule's place.
class Parser {
public:
    Parser(const std::string& source, std::set<std::string> variables, bool newDataAllowed)
        : source_(source), variables_(std::move(variables)), newDataAllowed_(newDataAllowed) {}

    ExprPtr Parse() {
        Lex();
        pos_ = 0;
        ExprPtr e = Ternary();
        // Everything must be consumed: "true false" parses as true, then fails here on 'false'.
        if (Peek().kind != Token::Kind::End) Fail("unexpected '" + Peek().text + "'");
        return e;
    }

private:
    [[noreturn]] void Fail(const std::string& why, std::size_t at = std::string::npos) {
        // Without a position the current token is blamed. Lex passes its own positions, because
        // the token list is not complete while it runs.
        if (at == std::string::npos) at = pos_ < tokens_.size() ? tokens_[pos_].at : source_.size();
        throw std::runtime_error(why + " at character " + std::to_string(at + 1));
    }

    void Lex() {
        std::size_t i = 0;
        const std::string& s = source_;
        while (i < s.size()) {
            const char c = s[i];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++i;
                continue;
            }
            Token t;
            t.at = i;
            // A dot starts a number only before a digit, so ".5" is a number while the dot in
            // "auth.uid" stays an operator. A minus sign is never part of the number; Unary
            // applies it.
            if ((c >= '0' && c <= '9') || (c == '.' && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9')) {
                std::size_t j = i;
                while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == '.')) ++j;
                if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
                    ++j;
                    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
                    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
                }
                t.kind = Token::Kind::Number;
                t.text = s.substr(i, j - i);
                char* end = nullptr;
                t.number = std::strtod(t.text.c_str(), &end);
                // The scan above is greedy, and strtod then has to use all of it. "1.2.3" stops at
                // the second dot and "1e" at the 'e', so both are refused whole instead of being
                // split into odd tokens.
                if (!end || *end != '\0') Fail("a malformed number '" + t.text + "'", i);
                i = j;
            } else if (c == '\'' || c == '"') {
                std::size_t j = i + 1;
                std::string out;
                bool closed = false;
                while (j < s.size()) {
                    char d = s[j++];
                    if (d == c) {
                        closed = true;
                        break;
                    }
                    if (d == '\\') {
                        // A backslash as the last character leaves the string unclosed, which is
                        // reported after the loop.
                        if (j >= s.size()) break;
                        char e = s[j++];
                        switch (e) {
                        case 'n': out += '\n'; break;
                        case 't': out += '\t'; break;
                        case 'r': out += '\r'; break;
                        case '\\':
                        case '\'':
                        case '"':
                        case '/': out += e; break;
                        // Both characters of the escape are consumed by now, so j - 2 points at
                        // the backslash.
                        default: Fail(std::string("an unknown escape '\\") + e + "'", j - 2);
                        }
                    } else {
                        out += d;
                    }
                }
                if (!closed) Fail("a string that is not closed", i);
                t.kind = Token::Kind::String;
                t.text = std::move(out);
                i = j;
            } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$') {
                std::size_t j = i;
                while (j < s.size() && ((s[j] >= 'a' && s[j] <= 'z') || (s[j] >= 'A' && s[j] <= 'Z') ||
                                        (s[j] >= '0' && s[j] <= '9') || s[j] == '_' || s[j] == '$'))
                    ++j;
                t.kind = Token::Kind::Name;
                t.text = s.substr(i, j - i);
                i = j;
            } else {
                // Longer operators must come before their own prefixes, as the first match wins:
                // with "=" signs, "===" tried after "==" would leave a stray '=' behind. A lone
                // '=', '&' or '|' matches nothing and is an error.
                static const char* const ops[] = {"===", "!==", "==", "!=", "<=", ">=", "&&", "||", "<", ">", "!", "+",
                                                  "-",   "*",   "/",  "%",  "?",  ":",  "(",  ")",  "[", "]", ",", "."};
                bool found = false;
                for (const char* op : ops) {
                    const std::string o = op;
                    if (s.compare(i, o.size(), o) == 0) {
                        t.kind = Token::Kind::Op;
                        t.text = o;
                        i += o.size();
                        found = true;
                        break;
                    }
                }
                if (!found) Fail(std::string("an unexpected character '") + c + "'", i);
            }
            tokens_.push_back(std::move(t));
        }
        // The End token is never consumed, so pos_ can't run past the list and Peek needs no
        // bounds check. Its text is what messages show when the source stops early.
        Token end;
        end.at = s.size();
        end.text = "the end";
        tokens_.push_back(end);
    }

    const Token& Peek() const { return tokens_[pos_]; }
    bool IsOp(const char* op) const { return Peek().kind == Token::Kind::Op && Peek().text == op; }
    bool Accept(const char* op) {
        if (!IsOp(op)) return false;
        ++pos_;
        return true;
    }
    void Expect(const char* op) {
        if (!Accept(op)) Fail(std::string("expected '") + op + "' but found '" + Peek().text + "'");
    }

    static ExprPtr Make(Expr::Kind kind, std::string name = {}) {
        auto e = std::make_unique<Expr>();
        e->kind = kind;
        e->name = std::move(name);
        return e;
    }
    ExprPtr Binary(Expr::Kind kind, std::string op, ExprPtr a, ExprPtr b) {
        auto e = Make(kind, std::move(op));
        e->parts.push_back(std::move(a));
        e->parts.push_back(std::move(b));
        return e;
    }

    // The loosest level. Both branches call Ternary again, so "a ? b : c ? d : e" groups as a ? b
    // : (c ? d : e).
    ExprPtr Ternary() {
        ExprPtr cond = Or();
        if (!Accept("?")) return cond;
        ExprPtr yes = Ternary();
        Expect(":");
        ExprPtr no = Ternary();
        auto e = Make(Expr::Kind::Ternary);
        e->parts.push_back(std::move(cond));
        e->parts.push_back(std::move(yes));
        e->parts.push_back(std::move(no));
        return e;
    }
    // And() supplies the operands, so "a || b && c" becomes a || (b && c). The loop makes repeated
    // operators group from the left.
    ExprPtr Or() {
        ExprPtr a = And();
        while (Accept("||")) a = Binary(Expr::Kind::Or, "||", std::move(a), And());
        return a;
    }
    ExprPtr And() {
        ExprPtr a = Equality();
        while (Accept("&&")) a = Binary(Expr::Kind::And, "&&", std::move(a), Equality());
        return a;
    }
    // IsOp compares whole tokens, so the order of the operators in the list doesn't matter here,
    // unlike in Lex. The token is consumed only after a match.
    ExprPtr Equality() {
        ExprPtr a = Relational();
        for (;;) {
            std::string op;
            for (const char* o : {"===", "!==", "==", "!="})
                if (IsOp(o)) op = o;
            if (op.empty()) return a;
            ++pos_;
            a = Binary(Expr::Kind::Binary, op, std::move(a), Relational());
        }
    }
    // Comparisons can be chained in the grammar but not in evaluation: "1 < 2 < 3" parses as (1 <
    // 2) < 3, which compares a boolean with a number and is a type error.
    ExprPtr Relational() {
        ExprPtr a = Additive();
        for (;;) {
            std::string op;
            for (const char* o : {"<=", ">=", "<", ">"})
                if (IsOp(o)) op = o;
            if (op.empty()) return a;
            ++pos_;
            a = Binary(Expr::Kind::Binary, op, std::move(a), Additive());
        }
    }
    // Grouping from the left matters for the result: "10 - 4 - 3" is (10 - 4) - 3 = 3, not 9.
    ExprPtr Additive() {
        ExprPtr a = Multiplicative();
        for (;;) {
            std::string op;
            for (const char* o : {"+", "-"})
                if (IsOp(o)) op = o;
            if (op.empty()) return a;
            ++pos_;
            a = Binary(Expr::Kind::Binary, op, std::move(a), Multiplicative());
        }
    }
    ExprPtr Multiplicative() {
        ExprPtr a = Unary();
        for (;;) {
            std::string op;
            for (const char* o : {"*", "/", "%"})
                if (IsOp(o)) op = o;
            if (op.empty()) return a;
            ++pos_;
            a = Binary(Expr::Kind::Binary, op, std::move(a), Unary());
        }
    }
    // The operand is read by Unary itself, which allows "!!a", and Postfix binds tighter, so
    // "!data.exists()" negates the result of the call.
    ExprPtr Unary() {
        for (const char* o : {"!", "-"}) {
            if (Accept(o)) {
                // A run of prefix operators recurses here without reaching Primary, so it has to
                // count towards the same depth limit itself.
                if (++depth_ > 200) Fail("an expression nested too deeply");
                auto e = Make(Expr::Kind::Unary, o);
                e->parts.push_back(Unary());
                --depth_;
                return e;
            }
        }
        return Postfix();
    }
    // Wraps the expression so far once per suffix. For "data.child('a').val()" the outermost node
    // is the Call of val, whose Member holds the Call of child, whose Member holds the name data.
    ExprPtr Postfix() {
        ExprPtr e = Primary();
        for (;;) {
            if (Accept(".")) {
                if (Peek().kind != Token::Kind::Name) Fail("expected a name after '.'");
                auto m = Make(Expr::Kind::Member, Peek().text);
                ++pos_;
                m->parts.push_back(std::move(e));
                e = std::move(m);
            } else if (IsOp("(")) {
                // Only a Member can be called, so "auth()" fails, and so does a second pair of
                // parentheses right after a call.
                if (e->kind != Expr::Kind::Member) Fail("only methods can be called");
                if (!kMethods.count(e->name)) Fail("no method '" + e->name + "'");
                ++pos_;
                auto call = Make(Expr::Kind::Call, e->name);
                call->parts.push_back(std::move(e));
                // An immediate ')' means no arguments; otherwise at least one is required, and a
                // trailing comma is an error because Ternary finds no expression after it.
                if (!Accept(")")) {
                    do call->parts.push_back(Ternary());
                    while (Accept(","));
                    Expect(")");
                }
                e = std::move(call);
            } else {
                return e;
            }
        }
    }
    ExprPtr Primary() {
        const Token t = Peek();
        // Parentheses, lists and call arguments come back through here while the outer call is
        // still open, so the counter measures their nesting, not the length of the expression.
        if (++depth_ > 200) Fail("an expression nested too deeply");
        // The destructor takes the level off again on each of the returns below, so none of them
        // has to remember it.
        struct Leave {
            int& d;
            ~Leave() { --d; }
        } leave{depth_};
        switch (t.kind) {
        case Token::Kind::Number: {
            ++pos_;
            auto e = Make(Expr::Kind::Literal);
            e->literal = Value::Number(t.number);
            return e;
        }
        case Token::Kind::String: {
            ++pos_;
            auto e = Make(Expr::Kind::Literal);
            e->literal = Value::String(t.text);
            return e;
        }
        case Token::Kind::Name: {
            ++pos_;
            if (t.text == "true" || t.text == "false") {
                auto e = Make(Expr::Kind::Literal);
                e->literal = Value::Bool(t.text == "true");
                return e;
            }
            // A new literal already holds Null, so no value needs to be set.
            if (t.text == "null") return Make(Expr::Kind::Literal);
            // Wildcards are checked against the names bound on the rule's path, so a wrong one
            // stops the rules from loading instead of quietly making the rule false.
            if (t.text[0] == '$') {
                if (!variables_.count(t.text)) Fail("'" + t.text + "' is not a wildcard on this rule's path", t.at);
                return Make(Expr::Kind::Variable, t.text);
            }
            // Tested before the list of known names, to give the more precise message. ParseNode
            // allows newData for .write and .validate, but not for .read.
            if (t.text == "newData" && !newDataAllowed_) Fail("'newData' is only known to write rules", t.at);
            if (t.text != "auth" && t.text != "now" && t.text != "root" && t.text != "data" && t.text != "newData")
                Fail("unknown name '" + t.text + "'", t.at);
            return Make(Expr::Kind::Name, t.text);
        }
        case Token::Kind::Op:
            if (t.text == "(") {
                ++pos_;
                ExprPtr e = Ternary();
                Expect(")");
                return e;
            }
            if (t.text == "[") {
                ++pos_;
                auto e = Make(Expr::Kind::Array);
                if (!Accept("]")) {
                    do e->parts.push_back(Ternary());
                    while (Accept(","));
                    Expect("]");
                }
                return e;
            }
            break;
        case Token::Kind::End: Fail("the expression ends too early");
        }
        Fail("unexpected '" + t.text + "'");
    }

    // A reference, not a copy: the source text must live as long as the parser.
    const std::string& source_;
    std::set<std::string> variables_;
    bool newDataAllowed_;
    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

}  // namespace

// [SECTION] The rules tree: a node per fixed child, one wildcard

struct RuleNode {
    // A null pointer means the node has no such rule. Read and write then grant nothing at this
    // level, while a missing validate is simply passed.
    ExprPtr read, write, validate;
    std::vector<std::string> indexOn;
    // Looked up before the wildcard, so a key with its own entry never falls back to the
    // wildcard's rules.
    std::map<std::string, std::unique_ptr<RuleNode>> children;
    std::string wildcard;  // "$name", or empty
    std::unique_ptr<RuleNode> wildcardNode;
};

// [SECTION] Evaluating an expression: snapshots, methods, operators
namespace {

using Vars = std::map<std::string, std::string>;

// Everything one rule needs while it is evaluated. All but the time are references, so the
// caller's objects must outlive it. The path is where the rule stands, which can be an ancestor of
// the path requested.
struct Context {
    const RuleAuth& auth;
    RuleTree& tree;
    std::int64_t now;
    const db::Path& here;
    const Vars& vars;
};

json NodeOf(Context& ctx, const Value& snapshot) { return ctx.tree.Node(snapshot.path, snapshot.after); }

// An object keeps only its type, not its contents; fields are reached through child() instead.
// Numbers become doubles, so integers beyond 2^53 can lose their last digits. What is not a
// boolean, number, string or object becomes Null.
Value FromJson(const json& node) {
    if (node.is_boolean()) return Value::Bool(node.get<bool>());
    if (node.is_number()) return Value::Number(node.get<double>());
    if (node.is_string()) return Value::String(node.get<std::string>());
    Value v;
    if (node.is_object()) v.type = Value::Type::Object;
    return v;
}

const std::string& Str(const Value& v) {
    if (v.type != Value::Type::String) throw TypeError{};
    return v.text;
}

// The argument is split as a path, so it can add several keys at once. An empty one is refused,
// which means child() never returns the snapshot it was called on.
db::Path ChildPath(const Value& snapshot, const Value& arg) {
    db::Path path = snapshot.path;
    const db::Path more = db::SplitPath(Str(arg));
    if (std::string problem; more.empty() || !db::ValidPath(more, problem)) throw TypeError{};
    path.insert(path.end(), more.begin(), more.end());
    return path;
}

// Different types are unequal, without conversion: for a missing node, data.val() == 0 is false
// and data.val() == null is true. Two values of the same type that can't be compared, such as
// objects or snapshots, are a type error, which makes the rule false for != as well.
bool StrictEqual(const Value& a, const Value& b) {
    if (a.type != b.type) return false;
    switch (a.type) {
    case Value::Type::Null: return true;
    case Value::Type::Bool: return a.boolean == b.boolean;
    case Value::Type::Number: return a.number == b.number;
    case Value::Type::String: return a.text == b.text;
    default: throw TypeError{};
    }
}

std::string NumberText(double n) {
    // Whole numbers are written without a fraction, so 3.0 joins a string as "3". The size limit
    // keeps the cast within the range of long long and also excludes infinity.
    if (n == std::trunc(n) && std::fabs(n) < 1e15) return std::to_string(static_cast<long long>(n));
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", n);
    return buffer;
}

Value Eval(const Expr& e, Context& ctx);

Value CallMethod(const Expr& call, Context& ctx) {
    // The object is taken from inside the Member, and the Member itself is not evaluated: Eval
    // treats members as properties and would reject a method's name.
    const Value self = Eval(*call.parts[0]->parts[0], ctx);
    std::vector<Value> args;
    for (std::size_t i = 1; i < call.parts.size(); ++i) args.push_back(Eval(*call.parts[i], ctx));
    const std::string& m = call.name;
    auto arity = [&](std::size_t n) {
        // The parser doesn't count arguments, so a wrong number shows only here and makes the rule
        // false.
        if (args.size() != n) throw TypeError{};
    };
    if (self.type == Value::Type::Snapshot) {
        if (m == "child") {
            arity(1);
            // The state is carried along, so newData.child('a') still reads the data after the
            // write.
            return Value::Snapshot(ChildPath(self, args[0]), self.after);
        }
        if (m == "parent") {
            arity(0);
            // The root has no parent; without this test pop_back would run on an empty path.
            if (self.path.empty()) throw TypeError{};
            db::Path up = self.path;
            up.pop_back();
            return Value::Snapshot(std::move(up), self.after);
        }
        if (m == "hasChild") {
            arity(1);
            return Value::Bool(!ctx.tree.Node(ChildPath(self, args[0]), self.after).is_null());
        }
        if (m == "hasChildren") {
            // Without arguments the question is whether the node has children at all, which a
            // plain value such as a number does not.
            if (args.empty()) return Value::Bool(NodeOf(ctx, self).is_object());
            arity(1);
            // With an argument it must be a list, even for one name: hasChildren(['a']). Each item
            // must be a string, or ChildPath throws, and the first missing child ends the loop.
            if (args[0].type != Value::Type::Array) throw TypeError{};
            for (const auto& item : args[0].items)
                if (ctx.tree.Node(ChildPath(self, item), self.after).is_null()) return Value::Bool(false);
            return Value::Bool(true);
        }
        // The methods left take no arguments, so this is checked once, before the tree is read.
        arity(0);
        const json node = NodeOf(ctx, self);
        if (m == "val") return FromJson(node);
        if (m == "exists") return Value::Bool(!node.is_null());
        if (m == "isString") return Value::Bool(node.is_string());
        if (m == "isNumber") return Value::Bool(node.is_number());
        if (m == "isBoolean") return Value::Bool(node.is_boolean());
        // String methods end up here when called on a snapshot: data.contains('x') is a type
        // error, while data.val().contains('x') works on the text.
        throw TypeError{};
    }
    if (self.type == Value::Type::String) {
        if (m == "toLowerCase" || m == "toUpperCase") {
            arity(0);
            std::string out = self.text;
            // Only ASCII letters change. Upper and lower case differ in bit 0x20, so 'A' (0x41)
            // becomes 'a' (0x61), and the bytes of multi-byte UTF-8 characters are left alone.
            for (char& c : out)
                if (m == "toLowerCase" ? (c >= 'A' && c <= 'Z') : (c >= 'a' && c <= 'z'))
                    c = static_cast<char>(c ^ 0x20);
            return Value::String(out);
        }
        arity(1);
        const std::string& x = Str(args[0]);
        const std::string& s = self.text;
        if (m == "contains") return Value::Bool(s.find(x) != std::string::npos);
        if (m == "beginsWith") return Value::Bool(s.compare(0, x.size(), x) == 0);
        // The length is tested first because the subtraction would wrap for a longer suffix, and
        // compare would throw for that position. beginsWith starts at 0 and has no such case.
        if (m == "endsWith")
            return Value::Bool(s.size() >= x.size() && s.compare(s.size() - x.size(), x.size(), x) == 0);
    }
    // Reached for other objects too, such as the Null that val() gives for a missing node, so
    // data.val().contains('x') is false there.
    throw TypeError{};
}

// Walks the tree recursively and returns a value, or throws TypeError, which leaves the whole
// expression and not just the operand at fault.
Value Eval(const Expr& e, Context& ctx) {
    switch (e.kind) {
    case Expr::Kind::Literal: return e.literal;
    case Expr::Kind::Variable: {
        auto it = ctx.vars.find(e.name);
        if (it == ctx.vars.end()) throw TypeError{};
        // A wildcard's value is the key it matched, as a string, even if the key looks like a
        // number.
        return Value::String(it->second);
    }
    case Expr::Kind::Name:
        if (e.name == "auth") {
            Value v;
            // Signed out, the value stays Null, and that is what makes "auth != null" the test for
            // being signed in.
            if (ctx.auth.signedIn) v.type = Value::Type::Auth;
            return v;
        }
        if (e.name == "now") return Value::Number(static_cast<double>(ctx.now));
        // Root reads the data before the write, even in a write rule; the state afterwards is
        // reached through newData.
        if (e.name == "root") return Value::Snapshot({}, false);
        if (e.name == "data") return Value::Snapshot(ctx.here, false);
        return Value::Snapshot(ctx.here, true);  // newData
    case Expr::Kind::Array: {
        Value v;
        v.type = Value::Type::Array;
        for (const auto& part : e.parts) v.items.push_back(Eval(*part, ctx));
        return v;
    }
    case Expr::Kind::Member: {
        const Value self = Eval(*e.parts[0], ctx);
        if (self.type == Value::Type::Auth) {
            if (e.name == "uid") return Value::String(ctx.auth.uid);
            if (e.name == "provider") return Value::String("anonymous");
            // An unknown member of auth is Null and not an error. When signed out, auth itself is
            // Null, so auth.uid falls to the type error below.
            return Value();
        }
        if (self.type == Value::Type::String && e.name == "length")
            return Value::Number(static_cast<double>(Utf16Length(self.text)));
        throw TypeError{};
    }
    case Expr::Kind::Call: return CallMethod(e, ctx);
    case Expr::Kind::Unary: {
        const Value a = Eval(*e.parts[0], ctx);
        if (e.name == "!") {
            if (a.type != Value::Type::Bool) throw TypeError{};
            return Value::Bool(!a.boolean);
        }
        if (a.type != Value::Type::Number) throw TypeError{};
        return Value::Number(-a.number);
    }
    case Expr::Kind::And:
    case Expr::Kind::Or: {
        const Value a = Eval(*e.parts[0], ctx);
        if (a.type != Value::Type::Bool) throw TypeError{};
        // Stops as soon as the left side decides. In "auth != null && auth.uid == $id" a
        // signed-out caller gives false on the left, and the member access that would be a type
        // error never runs.
        if (e.kind == Expr::Kind::And ? !a.boolean : a.boolean) return a;
        // A type error on the left is not rescued by the right: it leaves the expression before
        // this line, so even "|| true" would not help.
        const Value b = Eval(*e.parts[1], ctx);
        if (b.type != Value::Type::Bool) throw TypeError{};
        return b;
    }
    case Expr::Kind::Ternary: {
        const Value c = Eval(*e.parts[0], ctx);
        if (c.type != Value::Type::Bool) throw TypeError{};
        // Only the chosen branch is evaluated, so the other may contain something that would be a
        // type error. The result can be of any type.
        return Eval(*e.parts[c.boolean ? 1 : 2], ctx);
    }
    case Expr::Kind::Binary: {
        // Both sides are evaluated before the operator is looked at, so a type error in either one
        // makes the rule false.
        const Value a = Eval(*e.parts[0], ctx);
        const Value b = Eval(*e.parts[1], ctx);
        const std::string& op = e.name;
        if (op == "==" || op == "===") return Value::Bool(StrictEqual(a, b));
        if (op == "!=" || op == "!==") return Value::Bool(!StrictEqual(a, b));
        // One string is enough to make '+' join texts: 'a' + 1 is "a1" and 'a' + null is "anull".
        // Two numbers fall through to the arithmetic below.
        if (op == "+" && (a.type == Value::Type::String || b.type == Value::Type::String)) {
            auto text = [](const Value& v) {
                switch (v.type) {
                case Value::Type::String: return v.text;
                case Value::Type::Number: return NumberText(v.number);
                case Value::Type::Bool: return std::string(v.boolean ? "true" : "false");
                case Value::Type::Null: return std::string("null");
                default: throw TypeError{};
                }
            };
            return Value::String(text(a) + text(b));
        }
        if (op == "<" || op == "<=" || op == ">" || op == ">=") {
            int c;
            if (a.type == Value::Type::Number && b.type == Value::Type::Number)
                c = a.number < b.number ? -1 : (b.number < a.number ? 1 : 0);
            else if (a.type == Value::Type::String && b.type == Value::Type::String) c = a.text.compare(b.text);
            else throw TypeError{};
            // NaN is neither smaller nor larger, so c would be 0 and "<=" would hold without this
            // test. Strings pass it because their number field stays 0.
            if (std::isnan(a.number) || std::isnan(b.number)) return Value::Bool(false);
            if (op == "<") return Value::Bool(c < 0);
            if (op == "<=") return Value::Bool(c <= 0);
            if (op == ">") return Value::Bool(c > 0);
            return Value::Bool(c >= 0);
        }
        if (a.type != Value::Type::Number || b.type != Value::Type::Number) throw TypeError{};
        double r;
        if (op == "+") r = a.number + b.number;
        else if (op == "-") r = a.number - b.number;
        else if (op == "*") r = a.number * b.number;
        else if (op == "/") r = a.number / b.number;
        else r = std::fmod(a.number, b.number);
        // Division by zero and a remainder by zero give infinity or NaN, which count as type
        // errors: "1 / 0 > 5" is false, and so is its negation.
        if (!std::isfinite(r)) throw TypeError{};
        return Value::Number(r);
    }
    }
    throw TypeError{};
}

// The single place where a result becomes a decision, and anything but the boolean true denies. A
// type error is caught outside the expression, so "!data.val().contains('x')" on a missing node is
// false even though the negation might suggest otherwise.
bool Holds(const Expr* e, Context& ctx) {
    if (!e) return false;
    try {
        const Value v = Eval(*e, ctx);
        return v.type == Value::Type::Bool && v.boolean;
    } catch (const TypeError&) {
        return false;
    }
}

// [SECTION] The document: rule nodes from JSON, walking a path

ExprPtr ParseRule(const json& value, const std::string& where, const std::set<std::string>& vars, bool newData) {
    // A plain JSON true or false becomes the same literal node that the parser makes for the word,
    // so evaluation needs no special case.
    if (value.is_boolean()) {
        auto e = std::make_unique<Expr>();
        e->literal = Value::Bool(value.get<bool>());
        return e;
    }
    if (!value.is_string()) throw std::runtime_error(where + ": must be true, false or an expression in a string");
    try {
        // The temporary string lives until the end of this full expression, which covers Parse(),
        // so the reference inside the parser stays valid.
        ExprPtr e = Parser(value.get<std::string>(), vars, newData).Parse();
        // Catches a rule that is just a constant such as "5" or "null". Other expressions with a
        // non-boolean result load, and Holds makes them false.
        if (e->kind == Expr::Kind::Literal && e->literal.type != Value::Type::Bool)
            throw std::runtime_error("the expression is not a boolean");
        return e;
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(where + ": " + error.what());
    }
}

// Builds one node and recurses for its children. The set of wildcards is passed by value, so names
// bound in one branch don't reach its siblings. The first problem throws, with the place in the
// document in front, such as "rules/a/.read".
std::unique_ptr<RuleNode> ParseNode(const json& node, const std::string& where, std::set<std::string> vars, int depth) {
    if (!node.is_object()) throw std::runtime_error(where + ": must be an object of rules");
    if (depth > db::kMaxDepth) throw std::runtime_error(where + ": rules nested deeper than the tree may be");
    auto out = std::make_unique<RuleNode>();
    for (auto it = node.begin(); it != node.end(); ++it) {
        const std::string& key = it.key();
        const std::string at = where + "/" + key;
        if (key == ".read") {
            out->read = ParseRule(*it, at, vars, false);
        } else if (key == ".write") {
            out->write = ParseRule(*it, at, vars, true);
        } else if (key == ".validate") {
            out->validate = ParseRule(*it, at, vars, true);
        } else if (key == ".indexOn") {
            // A single name and a list are brought to the same form first, so both get the same
            // checks.
            std::vector<json> items;
            if (it->is_string()) items.push_back(*it);
            else if (it->is_array()) items.assign(it->begin(), it->end());
            else throw std::runtime_error(at + ": must be a child's name or a list of them");
            for (const auto& item : items) {
                if (!item.is_string()) throw std::runtime_error(at + ": must be a child's name or a list of them");
                const db::Path child = db::SplitPath(item.get<std::string>());
                if (child.empty()) throw std::runtime_error(at + ": an empty child name");
                if (std::string problem; !db::ValidPath(child, problem)) throw std::runtime_error(at + ": " + problem);
                // Stored in joined form; IndexedOn passes the name it is asked for through the
                // same split and join, so that equal paths compare as equal text.
                out->indexOn.push_back(db::JoinPath(child));
            }
        } else if (!key.empty() && key[0] == '.') {
            throw std::runtime_error(at + ": an unknown rule (the rules are .read, .write, .validate and .indexOn)");
        } else if (!key.empty() && key[0] == '$') {
            // A node has room for one wildcard, and with two it would be undecided which of them
            // binds an unmatched key.
            if (!out->wildcard.empty())
                throw std::runtime_error(at + ": a second wildcard beside '" + out->wildcard + "'");
            // Bindings are kept by name, so reusing a name further down would replace the outer
            // value while rules below could still mean that one.
            if (vars.count(key)) throw std::runtime_error(at + ": the wildcard '" + key + "' is already used above");
            // A bare "$" is refused by the length. The characters are limited to what Lex reads as
            // one name: "$a-b" in an expression would be a subtraction.
            bool good = key.size() > 1;
            for (std::size_t i = 1; i < key.size(); ++i) {
                const char c = key[i];
                if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
                    good = false;
            }
            if (!good) throw std::runtime_error(at + ": a wildcard is '$' and a name of letters, digits and '_'");
            out->wildcard = key;
            // Only the rules below the wildcard may use its name. The rules beside it in this node
            // keep the smaller set, since no key has been matched there yet.
            std::set<std::string> inner = vars;
            inner.insert(key);
            out->wildcardNode = ParseNode(*it, at, std::move(inner), depth + 1);
        } else {
            if (std::string problem; !db::ValidKey(key, problem)) throw std::runtime_error(at + ": " + problem);
            out->children[key] = ParseNode(*it, at, vars, depth + 1);
        }
    }
    return out;
}

// The rule nodes on the way to `path`, with the wildcards bound so far; stops where no rule matches.
struct Step {
    // Points into the tree owned by Rules, so a step must not outlive the rules or a new Parse.
    const RuleNode* node;
    Vars vars;
};
// Entry i belongs to the first i keys of the path, entry 0 being the root. A path of two keys
// gives three steps when rules match all the way, and two when only the first key is known.
// Callers rely on this to recover each step's path from its index.
std::vector<Step> Walk(const RuleNode* root, const db::Path& path) {
    std::vector<Step> steps;
    if (!root) return steps;
    steps.push_back({root, {}});
    for (const auto& key : path) {
        // The reference is into the vector, so it must not be used once a push_back below has run.
        // The new step, with its copy of the bindings, is built before the vector can grow.
        const Step& last = steps.back();
        auto it = last.node->children.find(key);
        // A fixed child is final: if its rules don't match deeper keys, the wildcard beside it is
        // not tried.
        if (it != last.node->children.end()) {
            steps.push_back({it->second.get(), last.vars});
        } else if (last.node->wildcardNode) {
            Vars vars = last.vars;
            vars[last.node->wildcard] = key;
            steps.push_back({last.node->wildcardNode.get(), std::move(vars)});
        } else {
            break;
        }
    }
    return steps;
}

void StoreIndexesOf(const RuleNode& node, db::Path& at, std::vector<DatabaseIndex>& out) {
    // Gives one index per node, for the first name in its list.
    if (!node.indexOn.empty()) out.push_back({db::JoinPath(at), node.indexOn.front()});
    // Only fixed children are followed, because a wildcard has no single path to report. The
    // shared path is extended before each call and restored after it.
    for (const auto& [key, child] : node.children) {
        at.push_back(key);
        StoreIndexesOf(*child, at, out);
        at.pop_back();
    }
}

}  // namespace

// [SECTION] Rules: parsing, reads, writes and their validation, indexes
Rules::Rules() = default;
// Defined here, where RuleNode is a complete type, which deleting the nodes requires.
Rules::~Rules() = default;
Rules::Rules(Rules&&) noexcept = default;
Rules& Rules::operator=(Rules&&) noexcept = default;

bool Rules::Parse(const std::string& text, std::string& error) {
    json doc;
    try {
        doc = json::parse(text);
    } catch (const std::exception& e) {
        std::string what = e.what();
        // The library's messages begin with a tag in square brackets; what follows it is the part
        // worth showing to whoever wrote the rules.
        const auto bracket = what.find("] ");
        if (bracket != std::string::npos) what = what.substr(bracket + 2);
        error = "the rules document is not JSON: " + what;
        return false;
    }
    if (!doc.is_object() || !doc.contains("rules")) {
        error = "the rules document must be an object with \"rules\"";
        return false;
    }
    // Other top-level keys are refused, so a misspelt or misplaced section is reported instead of
    // being ignored.
    for (auto it = doc.begin(); it != doc.end(); ++it)
        if (it.key() != "rules") {
            error = it.key() + ": unknown; the document holds only \"rules\"";
            return false;
        }
    try {
        // ParseNode throws before the assignment happens, so a failed parse leaves the rules
        // loaded earlier in force.
        root_ = ParseNode(doc["rules"], "rules", {}, 0);
    } catch (const std::runtime_error& e) {
        error = e.what();
        return false;
    }
    return true;
}

// Read access is inherited downwards: for a/b/c the rules at the root, a, a/b and a/b/c are tried
// in that order, and the first that holds grants everything below. A deeper false can't take that
// back. If no rules are loaded, there are no steps and the answer is no.
bool Rules::CanRead(const db::Path& path, const RuleAuth& auth, RuleTree& tree, std::int64_t nowMs) const {
    const auto steps = Walk(root_.get(), path);
    for (std::size_t depth = 0; depth < steps.size(); ++depth) {
        // The first depth keys of the path, so data in a rule means the node where that rule
        // stands. At depth 0 this is the root.
        const db::Path here(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(depth));
        Context ctx{auth, tree, nowMs, here, steps[depth].vars};
        if (Holds(steps[depth].node->read.get(), ctx)) return true;
    }
    return false;
}

// Decides for all writes together: one refusal refuses the lot. First every path needs a write
// grant, then the resulting data is validated, so no validate rule runs for a caller who lacks
// permission.
bool Rules::CanWrite(const std::vector<db::Path>& writes, const RuleAuth& auth, RuleTree& tree, std::int64_t nowMs) const {
    std::set<db::Path> validated;
    // The node at `here`, matched by `step`: validate it when its new value is not null.
    std::function<bool(const RuleNode*, const Vars&, const db::Path&, bool)> validate =
        [&](const RuleNode* node, const Vars& vars, const db::Path& here, bool below) {
            // Writes to a/b and a/c share the ancestor a, and its rule needs evaluating only once
            // for both.
            if (!validated.insert(here).second) return true;
            const json after = tree.Node(here, true);
            // Deleting skips validation, so a validate rule can't by itself prevent the removal of
            // its node. Requiring a child has to be done in the parent's rule, for instance with
            // hasChildren.
            if (after.is_null()) return true;
            if (node->validate) {
                Context ctx{auth, tree, nowMs, here, vars};
                if (!Holds(node->validate.get(), ctx)) return false;
            }
            // An ancestor of the written node is checked by its own rule only; its other children
            // are not visited, as this write didn't touch them.
            if (!below || !after.is_object()) return true;
            for (auto it = after.begin(); it != after.end(); ++it) {
                db::Path child = here;
                child.push_back(it.key());
                // The same choice as in Walk: the fixed child first, then the wildcard. A child
                // with neither has no rule to break and passes.
                auto fixed = node->children.find(it.key());
                if (fixed != node->children.end()) {
                    if (!validate(fixed->second.get(), vars, child, true)) return false;
                } else if (node->wildcardNode) {
                    Vars inner = vars;
                    inner[node->wildcard] = it.key();
                    if (!validate(node->wildcardNode.get(), inner, child, true)) return false;
                }
            }
            return true;
        };

    for (const auto& path : writes) {
        const auto steps = Walk(root_.get(), path);
        bool granted = false;
        // Grants work as in CanRead: the loop ends at the first rule that holds, wherever on the
        // path it stands.
        for (std::size_t depth = 0; depth < steps.size() && !granted; ++depth) {
            const db::Path here(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(depth));
            Context ctx{auth, tree, nowMs, here, steps[depth].vars};
            granted = Holds(steps[depth].node->write.get(), ctx);
        }
        if (!granted) return false;
    }
    for (const auto& path : writes) {
        const auto steps = Walk(root_.get(), path);
        // The ancestors first (the written node's own rule last), then the written subtree.
        for (std::size_t depth = 0; depth < steps.size(); ++depth) {
            const db::Path here(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(depth));
            // True only when rules matched every key of the path. If they end earlier, only the
            // ancestors that have rules are validated.
            const bool written = depth == path.size();
            if (written) validated.erase(here);  // an ancestor of another write: look below it too
            if (!validate(steps[depth].node, steps[depth].vars, here, written)) return false;
        }
    }
    return true;
}

bool Rules::IndexedOn(const db::Path& path, const std::string& child) const {
    const auto steps = Walk(root_.get(), path);
    // Index rules are not inherited. Fewer steps than this means that the last node belongs to an
    // ancestor, whose indexes say nothing about this path.
    if (steps.size() != path.size() + 1) return false;
    const std::string wanted = db::JoinPath(db::SplitPath(child));
    for (const auto& name : steps.back().node->indexOn)
        if (name == wanted) return true;
    return false;
}

std::vector<DatabaseIndex> Rules::StoreIndexes() const {
    std::vector<DatabaseIndex> out;
    db::Path at;
    // The walk starts with an empty path, which stands for the root. Without loaded rules the list
    // is empty.
    if (root_) StoreIndexesOf(*root_, at, out);
    return out;
}

// [SECTION] Utf16Length: a string's length as the rules count it
std::size_t Utf16Length(const std::string& text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The length of a character is read from the high bits of its first byte: 0xC3 >> 5 is 6,
        // so two bytes; 0xF0 >> 3 is 0x1e, so four. A byte that can't start a character counts as
        // one by itself, so the loop always moves on.
        std::size_t bytes = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
        // Characters of four bytes lie beyond U+FFFF and need two UTF-16 units. An ASCII letter, a
        // two-byte letter and an emoji of four bytes together count 1 + 1 + 2 = 4.
        units += bytes == 4 ? 2 : 1;
        i += bytes;
    }
    return units;
}

}  // namespace tw::dbserver
