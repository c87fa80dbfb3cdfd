/*
 * Turns a command line into ParseResult parts in one forward pass. Parse builds a Parser, and Run
 * expands response files before Match walks the words. Each word is tried as options in scope,
 * then as a subcommand to enter, then as the next positional argument. Apply, TakeArgument and
 * Store record values and errors into the parts. Validate then checks the final command, and Run
 * moves the parts out into the result.
 */
#include "command_line/parser.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "command_line/tokens.h"

namespace Quellmark::CommandLine {

namespace {

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Decimal only: hexadecimal, octal or digit-group forms are refused, not guessed at.
std::optional<std::int32_t> ParseInt32(std::string_view text) {
  // Blanks around the number are accepted; a sign with no digits is not.
  text = TrimBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // The magnitude is built up to 2^31 so that -2147483648 fits. The check inside the loop stops a
  // long digit string before the 64-bit total can overflow.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > kLimit) return std::nullopt;
  }
  if (negative) value = -value;
  // '2147483648' gets through the loop but fails here, while its negative is kept.
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::optional<bool> ParseTruth(std::string_view text) {
  auto equals = [text](std::string_view word) {
    return text.size() == word.size() &&
           std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) {
             // Only the input is lowered, so the literals must stay lowercase. 'TRUE' and 'False'
             // match; 'yes' and '1' do not.
             return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
  };
  if (equals("true")) return true;
  if (equals("false")) return false;
  return std::nullopt;
}

// Walks the words once, from the root down to the command they name.
class Parser {
 public:
  // counts_ is sized here for the root's arguments, because Enter resizes it only when a
  // subcommand is entered.
  explicit Parser(const Command& root) {
    parts_.path = {&root};
    counts_.assign(root.arguments.size(), 0);
  }

  // Rvalue-qualified because parts_ is moved into the result, so one Parser yields one result.
  ParseResult Run(const std::vector<std::string>& given) && {
    Expansion expansion = ExpandResponseFiles(given);
    parts_.errors = std::move(expansion.errors);
    // A cut command line may hold a million words that nothing takes: their errors would only be
    // dropped.
    report_unmatched_ = !expansion.bound_error;
    Match(expansion.words);
    if (expansion.bound_error) {
      // The words before the bound still name the command whose help follows, but nothing else
      // of a cut command line counts.
      parts_.errors.assign(1, std::move(*expansion.bound_error));
      parts_.unmatched.clear();
      parts_.help_depth.reset();
      parts_.version = false;
    }
    return ParseResult(std::move(parts_));
  }

 private:
  void Match(const std::vector<std::string>& words) {
    word_count_ = words.size();
    bool options_ended = false;
    // Apply may advance `at` when an option takes the following word as its value, so that word is
    // not visited again.
    for (std::size_t at = 0; at < words.size(); ++at) {
      const std::string& word = words[at];
      if (!options_ended && word == kDoubleDash) {
        options_ended = true;
        continue;
      }
      if (!options_ended) {
        // Options are tried before subcommands, so a word that names both acts as the option.
        std::vector<OptionUse> uses = MatchOptions(word, Scope());
        if (!uses.empty()) {
          for (std::size_t i = 0; i < uses.size(); ++i) {
            // In a bundle such as '-abc' only the last option gets the word list, so only it can
            // take the next word as a value.
            bool last = i + 1 == uses.size();
            Apply(*uses[i].option, uses[i].value, last ? &words : nullptr, at);
          }
          continue;
        }
        // Once this level has taken a positional argument, a later word naming a subcommand is
        // read as an argument instead.
        if (arguments_taken_ == 0) {
          if (const Command* sub = FindSubcommand(Current(), word)) {
            Enter(*sub);
            continue;
          }
        }
      }
      // After '--' every word comes straight here, including ones that look like options or name
      // subcommands.
      if (!TakeArgument(word) && report_unmatched_) {
        parts_.errors.push_back("Unrecognized command or argument " + Quoted(word) + ".");
        // After "--" no name can match, so no name is a correction.
        if (!options_ended) parts_.unmatched.push_back({word, parts_.path.size() - 1});
      }
    }
    // Validation runs even when errors already exist, and it checks only the last command entered.
    Validate();
  }

  const Command& Current() const { return *parts_.path.back(); }

  std::vector<const Option*> Scope() const { return OptionsInScope(parts_.path); }

  // Each level counts its own arguments. Values stored by the levels above stay in the parts.
  void Enter(const Command& sub) {
    parts_.path.push_back(&sub);
    next_argument_ = 0;
    arguments_taken_ = 0;
    counts_.assign(sub.arguments.size(), 0);
  }

  // `words` is null for an option bundled before another one, which cannot take the following
  // word as its value.
  void Apply(const Option& option, std::optional<std::string> value,
             const std::vector<std::string>* words, std::size_t& at) {
    // --help records only the first level where it appears and skips the duplicate check, so
    // repeating it is no error.
    if (&option == &HelpOption()) {
      if (!parts_.help_depth) parts_.help_depth = parts_.path.size() - 1;
      parts_.values[&option] = true;
      return;
    }
    // After this, --version goes through the same checks as any other option.
    if (&option == &VersionOption()) parts_.version = true;

    const std::string& name = option.name;
    // TextList options accumulate. Any other option given twice is reported, but its later value
    // still overwrites the earlier one.
    if (option.type != ValueType::TextList && parts_.values.contains(&option)) {
      parts_.errors.push_back("Option " + Quoted(option.name) + " was given more than once.");
    }

    bool has_next = words != nullptr && at + 1 < words->size();
    if (option.type == ValueType::Flag) {
      // A flag takes the next word only when that word reads as true or false. So '--verbose
      // false' clears the flag, while '--verbose notes' leaves 'notes' for the next round.
      if (!value && has_next && (*words)[at + 1] != kDoubleDash && ParseTruth((*words)[at + 1])) {
        value = (*words)[++at];
      }
      bool flag = true;
      if (value) {
        std::optional<bool> truth = ParseTruth(*value);
        // An attached value that is not a truth word, as in '--verbose=yes', is a conversion error
        // and stores nothing.
        if (!truth) return ConversionError(*value, "option", name, option.type);
        flag = *truth;
      }
      parts_.values[&option] = flag;
      return;
    }

    if (!value && has_next) {
      const std::string& next = (*words)[at + 1];
      // A value-taking option does not take '--' or a word that matches an option in scope. So
      // '--out --verbose' reports the missing value, and --verbose is applied on the next round.
      if (next != kDoubleDash && MatchOptions(next, Scope()).empty()) value = (*words)[++at];
    }
    if (!value) {
      parts_.errors.push_back("Required argument missing for option: " + Quoted(name) + ".");
      return;
    }
    Store(&option, option.type, *value, "option", name);
  }

  bool TakeArgument(const std::string& word) {
    const std::vector<Argument>& arguments = Current().arguments;
    // Arguments fill in declaration order, each until its max_arity. For example, with a (max 1)
    // and b (max 2), the words x y z give a x, and b y then z; a fourth word returns false.
    while (next_argument_ < arguments.size() &&
           counts_[next_argument_] >= arguments[next_argument_].max_arity) {
      ++next_argument_;
    }
    if (next_argument_ >= arguments.size()) return false;
    const Argument& argument = arguments[next_argument_];
    ++counts_[next_argument_];
    ++arguments_taken_;
    Store(&argument, argument.type, word, "argument", argument.name);
    return true;
  }

  // `symbol` is the declaring Option or Argument, the same key that ParseResult::Find looks up.
  void Store(const void* symbol, ValueType type, const std::string& text, std::string_view kind,
             const std::string& name) {
    switch (type) {
      case ValueType::Text:
        // A Text symbol that takes several words keeps only the last of them.
        parts_.values[symbol] = text;
        return;
      case ValueType::TextList: {
        // The list is created on the first word, and every later word appends to it.
        auto [it, added] = parts_.values.try_emplace(symbol, std::vector<std::string>{});
        std::get<std::vector<std::string>>(it->second).push_back(text);
        return;
      }
      case ValueType::Int32:
        if (std::optional<std::int32_t> number = ParseInt32(text)) {
          parts_.values[symbol] = *number;
          return;
        }
        break;
      case ValueType::FileReference:
        // An empty word is refused as a file reference and falls through to the conversion error.
        if (!text.empty()) {
          parts_.values.insert_or_assign(symbol, Platform::FileReference(text));
          return;
        }
        break;
      case ValueType::Flag:
        if (std::optional<bool> truth = ParseTruth(text)) {
          parts_.values[symbol] = *truth;
          return;
        }
        break;
    }
    ConversionError(text, kind, name, type);
  }

  void ConversionError(const std::string& text, std::string_view kind, const std::string& name,
                       ValueType type) {
    parts_.errors.push_back("Cannot parse argument " + Quoted(text) + " for " + std::string(kind) +
                            " " + Quoted(name) + " as expected type " + Quoted(TypeText(type)) +
                            ".");
  }

  void Validate() {
    const Command& command = Current();
    for (std::size_t i = 0; i < command.arguments.size(); ++i) {
      // Only the first argument that falls short is reported, however many do.
      if (counts_[i] < command.arguments[i].min_arity) {
        parts_.errors.push_back("Required argument missing for command: " + Quoted(command.name) +
                                ".");
        break;
      }
    }
    // word_count_ counts the words after response-file expansion, '--' included, so '--version'
    // must stand entirely alone.
    if (parts_.version && word_count_ > 1) {
      parts_.errors.push_back("Option '--version' cannot be combined with other words.");
    } else if (!command.action && !parts_.version) {
      parts_.errors.push_back("Required command was not provided.");
    }
  }

  ParseResult::Parts parts_;
  // Index of the argument the next positional word tries first. It only moves forward within a
  // level.
  std::size_t next_argument_ = 0;
  // The number of positional words taken at the current level. While it is nonzero, no subcommand
  // can be entered.
  std::size_t arguments_taken_ = 0;
  // Words taken by each argument of the current command, indexed like its arguments.
  std::vector<int> counts_;
  std::size_t word_count_ = 0;
  // Cleared when a bound cut the line short, so the words beyond the bound raise no unmatched
  // errors.
  bool report_unmatched_ = true;
};

}  // namespace

// The Parser is a temporary, which Run's rvalue qualifier requires.
ParseResult Parse(const Command& root, const std::vector<std::string>& words) {
  return Parser(root).Run(words);
}

}  // namespace Quellmark::CommandLine
