#include "command_line/tokens.h"

#include <unordered_map>
#include <utility>

#include "platform/file_reference.h"
#include "platform/file_system.h"
#include "platform/utf8.h"

namespace Quellmark::CommandLine {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Built by appending: g++ 12 warns falsely (-Wrestrict) on "'" + std::string at -O2.
std::string Quoted(std::string_view text) {
  std::string quoted = "'";
  quoted += text;
  quoted += '\'';
  return quoted;
}

namespace {

bool StartsWithOptionPrefix(std::string_view word) {
  return !word.empty() && (word.front() == '-' || word.front() == '/');
}

}  // namespace

std::vector<OptionUse> MatchOptions(std::string_view word,
                                    const std::vector<const Option*>& scope) {
  if (!StartsWithOptionPrefix(word)) return {};
  auto find = [&scope](std::string_view name) -> const Option* {
    for (const Option* option : scope) {
      if (Declares(*option, name)) return option;
    }
    return nullptr;
  };
  if (const Option* option = find(word)) return {{option, std::nullopt}};
  if (auto split = word.find_first_of("=:"); split != std::string_view::npos && split > 0) {
    if (const Option* option = find(word.substr(0, split))) {
      return {{option, std::string(word.substr(split + 1))}};
    }
  }
  if (word.size() <= 2 || word[0] != '-' || word[1] == '-') return {};
  std::vector<OptionUse> uses;
  for (std::size_t at = 1; at < word.size(); ++at) {
    const Option* option = find(std::string{'-', word[at]});
    if (option == nullptr) return {};
    if (option->type != ValueType::Flag && at + 1 < word.size()) {
      uses.push_back({option, std::string(word.substr(at + 1))});
      return uses;
    }
    uses.push_back({option, std::nullopt});
  }
  return uses;
}

namespace {

// False as soon as `words` would hold more than `max_words`.
bool SplitResponseLine(std::string_view line, std::size_t max_words,
                       std::vector<std::string>& words) {
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (!quoted && IsBlank(c)) {
      if (in_word) {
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
  std::string text = Platform::ToWellFormedUtf8(content);
  std::string_view rest = text;
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    if (!SplitResponseLine(line, max_words, words)) return false;
  }
  return true;
}

class Expander {
 public:
  explicit Expander(Expansion& expansion) : expansion_(expansion) {}

  // False when a bound stopped the whole expansion.
  bool Expand(const std::vector<std::string>& in, int depth) {
    for (const std::string& word : in) {
      if (!options_ended_ && word.starts_with('@')) {
        std::string name = word.substr(1);
        if (depth >= kMaxResponseFileDepth) {
          return Stop("Response file nested too deeply " + Quoted(name) + ".");
        }
        FileWords stream;
        const FileWords* file = Read(name, stream);
        if (file == nullptr) continue;
        // A file named again counts again, as if it were read again.
        if (file->bytes > bytes_left_) {
          return Stop("Response file too large " + Quoted(name) +
                      ": all response files together may hold at most 16 MiB.");
        }
        bytes_left_ -= file->bytes;
        if (!file->complete || file->words.size() > words_left_) {
          return Stop("Response file has too many words " + Quoted(name) +
                      ": all response files together may hold at most " +
                      std::to_string(kMaxResponseFileWords) + " words.");
        }
        words_left_ -= file->words.size();
        if (!Expand(file->words, depth + 1)) return false;
        continue;
      }
      if (word == kDoubleDash) options_ended_ = true;
      expansion_.words.push_back(word);
    }
    return true;
  }

 private:
  struct FileWords {
    std::size_t bytes = 0;
    bool complete = true;  // false: it holds more words than were left
    std::vector<std::string> words;
  };

  // The words of a file; none when it cannot be read (the error noted). A regular file is read
  // once however often it is named, so that files naming each other many times over meet the
  // bounds without a read for each name; anything else (a FIFO, a terminal) is read each time.
  const FileWords* Read(const std::string& name, FileWords& stream) {
    if (auto known = regular_files_.find(name); known != regular_files_.end()) {
      return &known->second;
    }
    using Bounded = Platform::FileSystem::BoundedRead;
    Bounded read = Platform::FileSystem::ReadFileUpTo(Platform::FileReference(name), bytes_left_);
    if (read.outcome == Bounded::Outcome::Missing) {
      expansion_.errors.push_back("Response file not found " + Quoted(name) + ".");
      return nullptr;
    }
    if (read.outcome == Bounded::Outcome::Unreadable) {
      expansion_.errors.push_back("Response file cannot be read " + Quoted(name) + ": " +
                                  read.failure + ".");
      return nullptr;
    }
    FileWords file;
    file.bytes = read.outcome == Bounded::Outcome::TooLarge ? bytes_left_ + 1 : read.content.size();
    if (read.outcome != Bounded::Outcome::TooLarge) {
      file.complete = ResponseFileWords(read.content, words_left_, file.words);
    }
    if (!read.regular) {
      stream = std::move(file);
      return &stream;
    }
    return &regular_files_.emplace(name, std::move(file)).first->second;
  }

  bool Stop(std::string error) {
    expansion_.bound_error = std::move(error);
    return false;
  }

  Expansion& expansion_;
  bool options_ended_ = false;
  std::size_t words_left_ = kMaxResponseFileWords;
  std::size_t bytes_left_ = kMaxResponseFileBytes;
  // Its elements stay where they are as it grows: the expansion walks their words meanwhile.
  std::unordered_map<std::string, FileWords> regular_files_;
};

}  // namespace

Expansion ExpandResponseFiles(const std::vector<std::string>& words) {
  Expansion expansion;
  Expander(expansion).Expand(words, 0);
  return expansion;
}

}  // namespace Quellmark::CommandLine
