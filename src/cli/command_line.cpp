/*
 * Parses a command line against a tree of declared commands, options and arguments, and dispatches
 * it. Parser first expands "@file" response words, within shared bounds on nesting depth, word
 * count and bytes, and then matches the expanded words once from the root down. It stores each
 * typed value in the ParseResult, keyed by the address of the declaring Option or Argument, and
 * collects every error as text. ParseResult's getters look a value up again by name along the
 * command path taken. Invoke and Answer choose in turn between completion, help, an error report,
 * the version and the command's action, and turn every outcome into an exit status.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iterator>
#include <limits>
#include <sstream>
#include <system_error>
#include <utility>

#include "platform/error.h"
#include "platform/file_reference.h"
#include "platform/file_system.h"
#include "platform/utf8.h"

namespace Quellmark::Client::CommandLine {

namespace {

// After this word no later word is taken as an option, a subcommand or a response file; each one
// is a positional argument.
constexpr std::string_view kDoubleDash = "--";
// When this is the first word, the remaining words are completed instead of parsed.
constexpr std::string_view kSuggestDirective = "[suggest]";
// Response files may name further response files; this bounds a file that names itself.
constexpr int kMaxResponseFileDepth = 16;
// Bounds on all response files of one command line together, so that files that name each other
// cannot fan out without end: every word read from them (a word naming a further file included)
// and every byte. 100,000 words are what `send` takes as its message at most.
constexpr std::size_t kMaxResponseFileWords = 100'000;
// 16 << 20 is 16,777,216 bytes (16 MiB). The limit is spent through bytes_left_ across every
// response file of the command line.
constexpr std::size_t kMaxResponseFileBytes = std::size_t{16} << 20;

// A single static object is returned, because the parser and ParseResult::Find recognise help by
// this address and not by its name.
const Option& HelpOption() {
  static const Option option{"--help", {"-h", "/h", "-?", "/?"},          ValueType::Flag,
                             "",       "Show help and usage information", false,
                             true};
  return option;
}

// Like HelpOption, this is compared by address. OptionsInScope offers it only at the root command.
const Option& VersionOption() {
  static const Option option{"--version", {},   ValueType::Flag, "", "Show version information",
                             false,       false};
  return option;
}

// The six blank characters of the C locale, tested directly so that the current locale has no
// effect.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Trims both ends. A text made only of blanks becomes empty.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Decimal only: hexadecimal, octal or digit-group forms are refused, not guessed at.
std::optional<std::int32_t> ParseInt32(std::string_view text) {
  text = TrimBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // kLimit is 2^31 = 2,147,483,648, the magnitude of the smallest int32. The loop stops as soon as
  // the value exceeds it, so the int64 arithmetic cannot overflow.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > kLimit) return std::nullopt;
  }
  if (negative) value = -value;
  // Worked cases: "-2147483648" gives -2,147,483,648 and is accepted; "2147483648" stays above the
  // maximum and is refused; "+007" gives 7.
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// Only the input is lowered, because both words are written in lower case. "TRUE" gives true,
// while "yes" or "1" give no value.
std::optional<bool> ParseTruth(std::string_view text) {
  auto equals = [text](std::string_view word) {
    return text.size() == word.size() &&
           std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) {
             return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
  };
  if (equals("true")) return true;
  if (equals("false")) return false;
  return std::nullopt;
}

std::string_view TypeText(ValueType type) {
  switch (type) {
    case ValueType::Flag:
      return "truth value";
    case ValueType::Text:
      return "text";
    case ValueType::Int32:
      return "32-bit integer";
    case ValueType::FileReference:
      return "file path";
    case ValueType::TextList:
      return "list of texts";
  }
  // Reached only for a value outside the enumerators.
  return "value";
}

// Built by appending: g++ 12 warns falsely (-Wrestrict) on "'" + std::string at -O2.
std::string Quoted(std::string_view text) {
  std::string quoted = "'";
  quoted += text;
  quoted += '\'';
  return quoted;
}

// Also true for a lone "-" or "/", which then matches no option in MatchOptions.
bool StartsWithOptionPrefix(std::string_view word) {
  return !word.empty() && (word.front() == '-' || word.front() == '/');
}

// Exact, case-sensitive comparison against the name and each alias.
bool Declares(const Option& option, std::string_view word) {
  return option.name == word ||
         std::find(option.aliases.begin(), option.aliases.end(), word) != option.aliases.end();
}

// The options accepted at the last command of `path`, in the order the help lists them.
std::vector<const Option*> OptionsInScope(const std::vector<const Command*>& path) {
  std::vector<const Option*> scope;
  // Order: the last command's own options, then --version at the root only, then the recursive
  // options of each ancestor from the root down, then --help last.
  for (const Option& option : path.back()->options) scope.push_back(&option);
  if (path.size() == 1) scope.push_back(&VersionOption());
  for (std::size_t depth = 0; depth + 1 < path.size(); ++depth) {
    for (const Option& option : path[depth]->options) {
      if (option.recursive) scope.push_back(&option);
    }
  }
  scope.push_back(&HelpOption());
  return scope;
}

// The first subcommand with exactly this name, or null when there is none.
const Command* FindSubcommand(const Command& command, std::string_view name) {
  for (const Command& sub : command.subcommands) {
    if (sub.name == name) return &sub;
  }
  return nullptr;
}

// One option recognised in a word, with the value written into the same word, if any.
struct OptionUse {
  const Option* option;
  std::optional<std::string> value;
};

// "--name", "--name=value", "--name:value", or single-character options after one dash
// ("-nt", with the rest of the word as the value of the first option that takes one: "-t5").
std::vector<OptionUse> MatchOptions(std::string_view word,
                                    const std::vector<const Option*>& scope) {
  if (!StartsWithOptionPrefix(word)) return {};
  auto find = [&scope](std::string_view name) -> const Option* {
    for (const Option* option : scope) {
      if (Declares(*option, name)) return option;
    }
    return nullptr;
  };
  // The whole word is tried before any splitting, so declared aliases such as "/h" or "-?" match
  // as given.
  if (const Option* option = find(word)) return {{option, std::nullopt}};
  // split > 0 keeps a word that starts with '=' or ':' from being split. "--count=5" gives --count
  // with "5", and "--count=" gives it an empty value.
  if (auto split = word.find_first_of("=:"); split != std::string_view::npos && split > 0) {
    if (const Option* option = find(word.substr(0, split))) {
      return {{option, std::string(word.substr(split + 1))}};
    }
  }
  // Bundling needs one dash followed by at least two characters. If any character names no
  // single-character option, the whole word is unmatched and the uses found so far are discarded.
  if (word.size() <= 2 || word[0] != '-' || word[1] == '-') return {};
  std::vector<OptionUse> uses;
  for (std::size_t at = 1; at < word.size(); ++at) {
    const Option* option = find(std::string{'-', word[at]});
    if (option == nullptr) return {};
    // "-nt5" gives the flag -n, then -t with the value "5", and stops there. A valued option that
    // ends the word gets no value here, so Apply may take the next word for it.
    if (option->type != ValueType::Flag && at + 1 < word.size()) {
      uses.push_back({option, std::string(word.substr(at + 1))});
      return uses;
    }
    uses.push_back({option, std::nullopt});
  }
  return uses;
}

// Each line is split at blanks; double quotes group and are dropped; '#' starts a comment line.
// False as soon as `words` would hold more than `max_words`.
bool SplitResponseLine(std::string_view line, std::size_t max_words,
                       std::vector<std::string>& words) {
  // Quotes toggle grouping and set in_word, so `""` yields one empty word and `a "b c"d` yields
  // "a" and "b cd". An unclosed quote runs to the end of the line.
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (!quoted && IsBlank(c)) {
      if (in_word) {
        // The count is checked before each push, so `words` never grows beyond max_words.
        if (words.size() == max_words) return false;
        words.push_back(std::move(word));
      }
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (!in_word) return true;
  if (words.size() == max_words) return false;
  words.push_back(std::move(word));
  return true;
}

// False as soon as the file holds more than `max_words`.
bool ResponseFileWords(std::string_view content, std::size_t max_words,
                       std::vector<std::string>& words) {
  // The text is made well-formed UTF-8 before splitting. A leading byte order mark is then
  // skipped.
  std::string text = Platform::ToWellFormedUtf8(content);
  std::string_view rest = text;
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  while (!rest.empty()) {
    // Lines end at '\n'. A '\r' before it is a blank, so it only separates words.
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    // A '#' starts a comment only when it is the first character after leading blanks. Elsewhere
    // in a line it is an ordinary character.
    if (line.empty() || line.front() == '#') continue;
    if (!SplitResponseLine(line, max_words, words)) return false;
  }
  return true;
}

// Levenshtein distance kept in one row of |b|+1 cells. `diagonal` holds the previous row's value
// at j-1. Transpositions cost 2, so "hepl" against "help" gives 2.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The visible command and option names nearest to an unmatched word, one per symbol.
std::vector<std::string> Corrections(std::string_view word,
                                     const std::vector<const Command*>& path) {
  constexpr std::size_t kMaxDistance = 3;
  std::vector<std::pair<std::string, std::size_t>> candidates;
  auto consider = [&](const std::string& name, const std::vector<std::string>& aliases) {
    // The name wins ties with an alias, because only a strictly smaller alias distance replaces
    // it.
    std::string best = name;
    std::size_t best_distance = EditDistance(word, name);
    for (const std::string& alias : aliases) {
      std::size_t distance = EditDistance(word, alias);
      if (distance < best_distance) {
        best = alias;
        best_distance = distance;
      }
    }
    // A distance as long as the word itself would be a guess, not a correction; a distance of 0
    // is the word itself, which matched nothing where it stands (after "--", say).
    if (best_distance > 0 && best_distance <= kMaxDistance && best_distance < word.size()) {
      candidates.emplace_back(best, best_distance);
    }
  };
  for (const Command& sub : path.back()->subcommands) consider(sub.name, {});
  for (const Option* option : OptionsInScope(path)) {
    if (!option->hidden) consider(option->name, option->aliases);
  }
  std::vector<std::string> nearest;
  if (candidates.empty()) return nearest;
  // Only the candidates at the least distance are kept, all of them when several tie.
  std::size_t least = candidates.front().second;
  for (const auto& candidate : candidates) least = std::min(least, candidate.second);
  for (const auto& [name, distance] : candidates) {
    if (distance == least) nearest.push_back(name);
  }
  return nearest;
}

std::vector<std::string> CompletionCandidates(const Command& root,
                                              const std::vector<std::string>& words) {
  // Every word but the last selects subcommands along the way. The last word is the prefix being
  // completed.
  std::vector<const Command*> path{&root};
  std::string_view prefix = words.empty() ? std::string_view{} : std::string_view(words.back());
  bool options_ended = false;
  for (std::size_t at = 0; at + 1 < words.size(); ++at) {
    if (options_ended) continue;
    if (words[at] == kDoubleDash) {
      options_ended = true;
    } else if (const Command* sub = FindSubcommand(*path.back(), words[at])) {
      path.push_back(sub);
    }
  }
  std::vector<std::string> candidates;
  // Once "--" has appeared, nothing is offered.
  if (options_ended) return candidates;
  if (words.size() >= 2) {
    // The value of an option has no candidates of its own.
    std::vector<OptionUse> previous = MatchOptions(words[words.size() - 2], OptionsInScope(path));
    // The second-to-last word names a valued option without an inline value, so the word being
    // typed is that option's value.
    if (!previous.empty() && previous.back().option->type != ValueType::Flag &&
        !previous.back().value) {
      return candidates;
    }
  }
  auto offer = [&](const std::string& name) {
    // An empty prefix offers every visible name.
    if (name.starts_with(prefix)) candidates.push_back(name);
  };
  for (const Command& sub : path.back()->subcommands) offer(sub.name);
  for (const Option* option : OptionsInScope(path)) {
    if (option->hidden) continue;
    offer(option->name);
    for (const std::string& alias : option->aliases) offer(alias);
  }
  // Sorted, with duplicates removed, so an alias shared by two options appears once.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  return candidates;
}

std::string OptionLabel(const Option& option) {
  // Names are ordered shortest first, then by byte order. For help this gives "-?, -h, /?, /h,
  // --help".
  std::vector<std::string> names = option.aliases;
  names.push_back(option.name);
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  std::string label;
  for (const std::string& name : names) {
    if (!label.empty()) label += ", ";
    label += name;
  }
  if (option.type != ValueType::Flag) {
    std::string value = option.help_name;
    // Without a help_name, the name stripped of leading dashes and slashes is used, so "--count"
    // shows as "<count>".
    if (value.empty()) value = option.name.substr(option.name.find_first_not_of("-/"));
    label += " <" + value + ">";
  }
  return label;
}

std::string ArgumentUsage(const Argument& argument) {
  std::string usage = "<" + argument.name + ">";
  if (argument.max_arity > 1) usage += "...";
  return argument.min_arity == 0 ? "[" + usage + "]" : usage;
}

}  // namespace

// Walks the words once, from the root down to the command they name.
class Parser {
 public:
  // The path starts at the root. counts_ holds one count per argument of the current command.
  Parser(ParseResult& result, const Command& root) : result_(result) {
    result_.path_ = {&root};
    counts_.assign(root.arguments.size(), 0);
  }

  // The command that --help followed, with the commands above it.
  static std::vector<const Command*> HelpPath(const ParseResult& result) {
    const auto& path = result.path_;
    // help_depth_ is the depth of the command where the first --help appeared.
    return {path.begin(), path.begin() + static_cast<std::ptrdiff_t>(result.help_depth_) + 1};
  }

  // Each unmatched word with the commands down to the one where it matched nothing.
  static std::vector<std::pair<std::string, std::vector<const Command*>>> UnmatchedWords(
      const ParseResult& result) {
    std::vector<std::pair<std::string, std::vector<const Command*>>> words;
    for (const auto& u : result.unmatched_) {
      const auto& path = result.path_;
      words.emplace_back(
          u.word, std::vector<const Command*>(
                      path.begin(), path.begin() + static_cast<std::ptrdiff_t>(u.depth) + 1));
    }
    return words;
  }

  // All response files are expanded before matching starts. Matching still runs over the words of
  // a cut expansion, so that help for the named command can follow.
  void Run(const std::vector<std::string>& given) {
    std::vector<std::string> words;
    bool options_ended = false;
    bool expanded = Expand(given, words, options_ended, 0);
    Match(words);
    if (!expanded) {
      // The words before the bound still name the command whose help follows, but nothing else
      // of a cut command line counts.
      result_.errors_.assign(1, bound_error_);
      result_.unmatched_.clear();
      result_.help_command_ = nullptr;
      result_.version_ = false;
    }
  }

 private:
  // For each word, in order: "--", then options, then a subcommand, then an argument. A word that
  // fits none of these is an error.
  void Match(const std::vector<std::string>& words) {
    word_count_ = words.size();
    bool options_ended = false;
    for (std::size_t at = 0; at < words.size(); ++at) {
      const std::string& word = words[at];
      if (!options_ended && word == kDoubleDash) {
        options_ended = true;
        continue;
      }
      if (!options_ended) {
        std::vector<OptionUse> uses = MatchOptions(word, Scope());
        if (!uses.empty()) {
          // Only the last use of a bundle receives `words`. `at` is passed by reference so that
          // Apply can step past a value word it consumes.
          for (std::size_t i = 0; i < uses.size(); ++i) {
            bool last = i + 1 == uses.size();
            Apply(*uses[i].option, uses[i].value, last ? &words : nullptr, at);
          }
          continue;
        }
        // Once the current command has taken an argument, a word equal to a subcommand name is
        // taken as another argument.
        if (arguments_taken_ == 0) {
          if (const Command* sub = FindSubcommand(Current(), word)) {
            Enter(*sub);
            continue;
          }
        }
      }
      if (!TakeArgument(word)) {
        result_.errors_.push_back("Unrecognized command or argument " + Quoted(word) + ".");
        // After "--" no name can match, so no name is a correction.
        if (!options_ended) result_.unmatched_.push_back({word, result_.path_.size() - 1});
      }
    }
    // Only the final command of the path is validated.
    Validate();
  }

  const Command& Current() const { return *result_.path_.back(); }

  std::vector<const Option*> Scope() const { return OptionsInScope(result_.path_); }

  // Argument state belongs to each command, so it restarts at the subcommand. Ancestors' options
  // stay in scope only if they are recursive.
  void Enter(const Command& sub) {
    result_.path_.push_back(&sub);
    next_argument_ = 0;
    arguments_taken_ = 0;
    counts_.assign(sub.arguments.size(), 0);
  }

  // False when a bound stopped the whole expansion (bound_error_ says why).
  bool Expand(const std::vector<std::string>& in, std::vector<std::string>& out,
              bool& options_ended, int depth) {
    for (const std::string& word : in) {
      if (!options_ended && word.starts_with('@')) {
        std::string name = word.substr(1);
        // The given words are at depth 0, so at most 16 levels of files nest before the whole
        // expansion stops.
        if (depth >= kMaxResponseFileDepth) {
          return Stop("Response file nested too deeply " + Quoted(name) + ".");
        }
        using Read = Platform::FileSystem::BoundedRead;
        // The read is bounded by the bytes still left. A missing or unreadable file only adds an
        // error and drops its word, and expansion continues.
        Read read = Platform::FileSystem::ReadFileUpTo(Platform::FileReference(name), bytes_left_);
        if (read.outcome == Read::Outcome::Missing) {
          result_.errors_.push_back("Response file not found " + Quoted(name) + ".");
          continue;
        }
        if (read.outcome == Read::Outcome::Unreadable) {
          result_.errors_.push_back("Response file cannot be read " + Quoted(name) + ": " +
                                    read.failure + ".");
          continue;
        }
        const std::string& content = read.content;
        if (read.outcome == Read::Outcome::TooLarge) {
          return Stop("Response file too large " + Quoted(name) +
                      ": all response files together may hold at most 16 MiB.");
        }
        // Words naming further files are counted here too, before they are expanded in turn.
        bytes_left_ -= content.size();
        std::vector<std::string> words;
        if (!ResponseFileWords(content, words_left_, words)) {
          return Stop("Response file has too many words " + Quoted(name) +
                      ": all response files together may hold at most " +
                      std::to_string(kMaxResponseFileWords) + " words.");
        }
        words_left_ -= words.size();
        if (!Expand(words, out, options_ended, depth + 1)) return false;
        continue;
      }
      if (word == kDoubleDash) options_ended = true;
      out.push_back(word);
    }
    return true;
  }

  bool Stop(std::string error) {
    bound_error_ = std::move(error);
    return false;
  }

  // `words` is null for an option bundled before another one, which cannot take the following
  // word as its value.
  void Apply(const Option& option, std::optional<std::string> value,
             const std::vector<std::string>* words, std::size_t& at) {
    // Only the first --help sets the help command. A repeated --help raises no duplicate error.
    if (&option == &HelpOption()) {
      if (result_.help_command_ == nullptr) {
        result_.help_command_ = &Current();
        result_.help_depth_ = result_.path_.size() - 1;
      }
      result_.values_[&option] = true;
      return;
    }
    // Version is recorded and then stored like any other flag, so a repeated --version is reported
    // too.
    if (&option == &VersionOption()) result_.version_ = true;

    const std::string& name = option.name;
    // A repeated single-valued option is reported, but is still stored again, so the later value
    // replaces the earlier one.
    if (option.type != ValueType::TextList && result_.values_.contains(&option)) {
      result_.errors_.push_back("Option " + Quoted(option.name) + " was given more than once.");
    }

    bool has_next = words != nullptr && at + 1 < words->size();
    if (option.type == ValueType::Flag) {
      // A flag takes the next word only when it reads as true or false. "--verbose false" gives
      // false, while "--verbose file.txt" leaves the file as the next word.
      if (!value && has_next && (*words)[at + 1] != kDoubleDash && ParseTruth((*words)[at + 1])) {
        value = (*words)[++at];
      }
      bool flag = true;
      if (value) {
        std::optional<bool> truth = ParseTruth(*value);
        if (!truth) return ConversionError(*value, "option", name, option.type);
        flag = *truth;
      }
      result_.values_[&option] = flag;
      return;
    }

    if (!value && has_next) {
      const std::string& next = (*words)[at + 1];
      // The next word becomes the value unless it is "--" or an option. "-5" and "-12" match no
      // option unless a "-1" or "-5" is declared, so negative numbers are taken as values.
      if (next != kDoubleDash && MatchOptions(next, Scope()).empty()) value = (*words)[++at];
    }
    if (!value) {
      result_.errors_.push_back("Required argument missing for option: " + Quoted(name) + ".");
      return;
    }
    Store(&option, option.type, *value, "option", name);
  }

  bool TakeArgument(const std::string& word) {
    const std::vector<Argument>& arguments = Current().arguments;
    // Arguments fill in declaration order, each up to its max_arity. Filling never goes back to an
    // earlier argument. Minimum counts are checked in Validate.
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

  // Values are keyed by the address of the declaring symbol. Text, Int32 and Flag overwrite an
  // earlier value, while TextList appends to it.
  void Store(const void* symbol, ValueType type, const std::string& text, std::string_view kind,
             const std::string& name) {
    switch (type) {
      case ValueType::Text:
        result_.values_[symbol] = text;
        return;
      case ValueType::TextList: {
        auto [it, added] = result_.values_.try_emplace(symbol, std::vector<std::string>{});
        std::get<std::vector<std::string>>(it->second).push_back(text);
        return;
      }
      case ValueType::Int32:
        if (std::optional<std::int32_t> number = ParseInt32(text)) {
          result_.values_[symbol] = *number;
          return;
        }
        break;
      case ValueType::FileReference:
        // An empty path is refused as a conversion error.
        if (!text.empty()) {
          result_.values_.insert_or_assign(symbol, Platform::FileReference(text));
          return;
        }
        break;
      case ValueType::Flag:
        if (std::optional<bool> truth = ParseTruth(text)) {
          result_.values_[symbol] = *truth;
          return;
        }
        break;
    }
    ConversionError(text, kind, name, type);
  }

  void ConversionError(const std::string& text, std::string_view kind, const std::string& name,
                       ValueType type) {
    result_.errors_.push_back("Cannot parse argument " + Quoted(text) + " for " +
                              std::string(kind) + " " + Quoted(name) + " as expected type " +
                              Quoted(TypeText(type)) + ".");
  }

  void Validate() {
    const Command& command = Current();
    for (std::size_t i = 0; i < command.arguments.size(); ++i) {
      // Only the first argument short of its min_arity is reported, because of the break.
      if (counts_[i] < command.arguments[i].min_arity) {
        result_.errors_.push_back("Required argument missing for command: " + Quoted(command.name) +
                                  ".");
        break;
      }
    }
    // word_count_ counts the expanded words, so "--version" must stand alone, even when it comes
    // from a response file.
    if (result_.version_ && word_count_ > 1) {
      result_.errors_.push_back("Option '--version' cannot be combined with other words.");
    } else if (!command.action && !result_.version_) {
      result_.errors_.push_back("Required command was not provided.");
    }
  }

  ParseResult& result_;
  std::size_t next_argument_ = 0;
  std::size_t arguments_taken_ = 0;
  std::vector<int> counts_;
  std::size_t word_count_ = 0;
  std::size_t words_left_ = kMaxResponseFileWords;
  std::size_t bytes_left_ = kMaxResponseFileBytes;
  std::string bound_error_;
};

ParseResult Parse(const Command& root, const std::vector<std::string>& words) {
  ParseResult result;
  Parser(result, root).Run(words);
  return result;
}

namespace {

const void* FindDeclared(const Command& command, std::string_view name, ValueType& type,
                         bool whole_tree) {
  for (const Argument& argument : command.arguments) {
    if (argument.name == name) {
      type = argument.type;
      return &argument;
    }
  }
  for (const Option& option : command.options) {
    if (option.name == name) {
      type = option.type;
      return &option;
    }
  }
  if (whole_tree) {
    for (const Command& sub : command.subcommands) {
      if (const void* found = FindDeclared(sub, name, type, true)) return found;
    }
  }
  return nullptr;
}

}  // namespace

const ParseResult::Value* ParseResult::Find(std::string_view name, ValueType type) const {
  ValueType declared = ValueType::Flag;
  const void* symbol = nullptr;
  // The search runs from the deepest command upward, so a name declared at several depths resolves
  // to the nearest one.
  for (auto it = path_.rbegin(); it != path_.rend() && symbol == nullptr; ++it) {
    symbol = FindDeclared(**it, name, declared, false);
  }
  if (symbol == nullptr) {
    for (const Option* builtin : {&HelpOption(), &VersionOption()}) {
      if (builtin->name == name) {
        symbol = builtin;
        declared = builtin->type;
      }
    }
  }
  bool on_path = symbol != nullptr;
  // A name declared only off the path is still checked for its type, but then has no value. An
  // undeclared name or a wrong type throws, because it marks an error in the caller's use of the
  // result.
  if (!on_path) symbol = FindDeclared(*path_.front(), name, declared, true);
  if (symbol == nullptr) {
    throw Platform::InvalidOperationError("No option or argument named " + Quoted(name) +
                                          " is declared.");
  }
  if (declared != type) {
    throw Platform::InvalidOperationError(Quoted(name) + " holds a " +
                                          std::string(TypeText(declared)) + ", not a " +
                                          std::string(TypeText(type)) + ".");
  }
  if (!on_path) return nullptr;
  auto found = values_.find(symbol);
  return found == values_.end() ? nullptr : &found->second;
}

std::optional<std::string> ParseResult::GetText(std::string_view name) const {
  const Value* value = Find(name, ValueType::Text);
  if (value == nullptr) return std::nullopt;
  return std::get<std::string>(*value);
}

std::int32_t ParseResult::GetInt32(std::string_view name) const {
  const Value* value = Find(name, ValueType::Int32);
  // A missing value reads as 0, a missing flag as false, and a missing list as empty.
  return value == nullptr ? 0 : std::get<std::int32_t>(*value);
}

bool ParseResult::GetFlag(std::string_view name) const {
  const Value* value = Find(name, ValueType::Flag);
  return value != nullptr && std::get<bool>(*value);
}

std::vector<std::string> ParseResult::GetTextList(std::string_view name) const {
  const Value* value = Find(name, ValueType::TextList);
  if (value == nullptr) return {};
  return std::get<std::vector<std::string>>(*value);
}

std::optional<Platform::FileReference> ParseResult::GetFileReference(std::string_view name) const {
  const Value* value = Find(name, ValueType::FileReference);
  if (value == nullptr) return std::nullopt;
  return std::get<Platform::FileReference>(*value);
}

std::string HelpText(const std::vector<const Command*>& path) {
  const Command& command = *path.back();
  struct Row {
    std::string first;
    std::string description;
  };
  std::vector<Row> arguments;
  for (const Argument& argument : command.arguments) {
    arguments.push_back({"<" + argument.name + ">", argument.description});
  }
  std::vector<Row> options;
  for (const Option* option : OptionsInScope(path)) {
    if (!option->hidden) options.push_back({OptionLabel(*option), option->description});
  }
  std::vector<Row> commands;
  for (const Command& sub : command.subcommands) commands.push_back({sub.name, sub.description});

  // Every table aligns its descriptions at one column: the longest first column plus 2. With
  // "--count <count>" (15 characters) as the longest, descriptions start 17 characters after the
  // two-space indent.
  std::size_t width = 0;
  for (const auto* rows : {&arguments, &options, &commands}) {
    for (const Row& row : *rows) width = std::max(width, row.first.size());
  }
  width += 2;

  std::string usage;
  for (const Command* step : path) usage += (usage.empty() ? "" : " ") + step->name;
  // "[command]" when the command has its own action, so a subcommand is optional, and "<command>"
  // when a subcommand is required.
  if (!command.subcommands.empty()) usage += command.action ? " [command]" : " <command>";
  for (const Argument& argument : command.arguments) {
    usage += ' ';
    usage += ArgumentUsage(argument);
  }
  usage += " [options]";

  std::string text;
  auto section = [&text](std::string_view heading) {
    // Sections after the first are separated by a blank line.
    if (!text.empty()) text += "\n";
    text += heading;
    text += ":\n";
  };
  auto table = [&](std::string_view heading, const std::vector<Row>& rows) {
    if (rows.empty()) return;
    section(heading);
    for (const Row& row : rows) {
      text += "  " + row.first;
      if (!row.description.empty()) {
        text += std::string(width - row.first.size(), ' ') + row.description;
      }
      text += "\n";
    }
  };
  if (!command.description.empty()) {
    section("Description");
    text += "  " + command.description + "\n";
  }
  section("Usage");
  text += "  " + usage + "\n";
  table("Arguments", arguments);
  table("Options", options);
  table("Commands", commands);
  return text;
}

std::string ProgramName(std::string_view first_word) {
  // The directory and the extension are dropped, then every blank is removed: "/opt/my tool.exe"
  // gives "mytool".
  std::string name = std::filesystem::path(first_word).stem().string();
  std::erase_if(name, [](char c) { return IsBlank(c); });
  return name;
}

namespace {

void ReportParseErrors(
    const ParseResult& result, Platform::Console& console,
    const std::vector<std::pair<std::string, std::vector<const Command*>>>& unmatched) {
  // Corrections go to standard output, and only for words with a near name. Errors go to standard
  // error, in red only on a terminal, and are followed by help for the path parsed.
  for (const auto& [word, path] : unmatched) {
    std::vector<std::string> nearest = Corrections(word, path);
    if (nearest.empty()) continue;
    console.WriteOut(Quoted(word) + " was not matched. Did you mean one of the following?\n");
    for (const std::string& name : nearest) console.WriteOut(name + "\n");
  }
  bool colour = console.IsErrorTerminal();
  if (colour) console.SetErrColor(Platform::ConsoleColor::Red);
  for (const std::string& error : result.Errors()) console.WriteErr(error + "\n");
  console.WriteErr("\n");
  if (colour) console.SetErrColor(Platform::ConsoleColor::Default);
  console.WriteOut(HelpText(result.CommandPath()));
}

void ReportFailure(Platform::Console& console, const std::exception_ptr& failure) {
  bool colour = console.IsErrorTerminal();
  if (colour) {
    console.SetErrColor(Platform::ConsoleColor::Default);
    console.SetErrColor(Platform::ConsoleColor::Red);
  }
  // A failure's message may quote what a service sent or a token held.
  console.WriteUntrustedErrorLine("Unhandled exception: " + Platform::DescribeFailure(failure));
  if (colour) console.SetErrColor(Platform::ConsoleColor::Default);
}

// The order decides precedence: completion, then help (ahead of any error), then errors, then
// version, then the action.
int Answer(const Command& root, const std::vector<std::string>& words, Platform::Console& console,
           std::string_view version) {
  if (!words.empty() && words.front() == kSuggestDirective) {
    std::vector<std::string> rest(words.begin() + 1, words.end());
    for (const std::string& candidate : CompletionCandidates(root, rest)) {
      console.WriteOut(candidate + "\n");
    }
    return 0;
  }

  ParseResult result = Parse(root, words);
  // A bound on response files clears the help request in Run, so that error is reported instead of
  // help.
  if (result.HelpRequested()) {
    console.WriteOut(HelpText(Parser::HelpPath(result)));
    return 0;
  }
  if (!result.Errors().empty()) {
    ReportParseErrors(result, console, Parser::UnmatchedWords(result));
    return 1;
  }
  if (result.VersionRequested()) {
    console.WriteOut(std::string(version) + "\n");
    return 0;
  }
  try {
    // The action's return value is the exit status. Any exception it raises is reported and gives
    // 1.
    return result.ParsedCommand().action(result);
  } catch (...) {
    ReportFailure(console, std::current_exception());
    return 1;
  }
}

}  // namespace

// Always returns 1, and lets no exception escape.
int ReportUnexpectedFailure(Platform::Console& console,
                            const std::exception_ptr& failure) noexcept {
  try {
    ReportFailure(console, failure);
  } catch (...) {
    // Standard error itself failed: the status is all that is left to tell.
  }
  return 1;
}

int Invoke(const Command& root, const std::vector<std::string>& words, Platform::Console& console,
           std::string_view version) noexcept {
  try {
    int status = Answer(root, words, console, version);
    // Output is flushed before returning, so a failure to flush is reported like any other failure
    // and gives status 1.
    console.Flush();
    return status;
  } catch (...) {
    // A help, a parse error report or a failure report that could not be written, or the last
    // of the output that could not be flushed.
    return ReportUnexpectedFailure(console, std::current_exception());
  }
}

}  // namespace Quellmark::Client::CommandLine
