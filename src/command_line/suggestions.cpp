/*
 * Offers two kinds of help from the command tree. The first is corrections for a word that matched
 * nothing, ranked by edit distance against the names and aliases within reach. The second is
 * completion candidates for the last word of a partial line. Both look only at the subcommands of
 * the command reached and at the non-hidden options in scope along its path from the root.
 */
#include "command_line/suggestions.h"

#include <algorithm>
#include <utility>

#include "command_line/tokens.h"

namespace Quellmark::CommandLine {

namespace {

// Levenshtein distance over bytes, kept in one row. Insertions, deletions and substitutions each
// cost 1, so swapping neighbours costs 2: 'biuld' against 'build' gives 2.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // `diagonal` carries the previous row's value at j - 1 before that cell is overwritten.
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

}  // namespace

std::vector<std::string> Corrections(std::string_view word,
                                     const std::vector<const Command*>& path) {
  constexpr std::size_t kMaxDistance = 3;
  std::vector<std::pair<std::string, std::size_t>> candidates;
  // Each symbol contributes one name, whichever of its name and aliases is closest. On a tie the
  // name stays, because only a strictly smaller distance replaces it.
  auto consider = [&](const std::string& name, const std::vector<std::string>& aliases) {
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
      // For 'bld', the name 'build' (distance 2) is kept. For 'ab', a name at distance 2 is
      // dropped, since 2 is not below the word's length.
      candidates.emplace_back(best, best_distance);
    }
  };
  // Subcommands are considered by name only, with no aliases.
  for (const Command& sub : path.back()->subcommands) consider(sub.name, {});
  for (const Option* option : OptionsInScope(path)) {
    if (!option->hidden) consider(option->name, option->aliases);
  }
  std::vector<std::string> nearest;
  if (candidates.empty()) return nearest;
  // Only the names at the least distance survive. They keep the order gathered: subcommands first,
  // then options in scope order.
  std::size_t least = candidates.front().second;
  for (const auto& candidate : candidates) least = std::min(least, candidate.second);
  for (const auto& [name, distance] : candidates) {
    if (distance == least) nearest.push_back(name);
  }
  return nearest;
}

std::vector<std::string> CompletionCandidates(const Command& root,
                                              const std::vector<std::string>& words) {
  // The path is rebuilt from every word but the last. Any word naming a subcommand of the command
  // reached is entered, even after a positional word or as an option's value.
  std::vector<const Command*> path{&root};
  // The last word is the prefix to complete. With no words the prefix is empty, so every visible
  // name at the root is offered.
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
  // A '--' before the last word means nothing is offered, since the parser reads every later word
  // as an argument.
  if (options_ended) return candidates;
  if (words.size() >= 2) {
    // The value of an option has no candidates of its own.
    std::vector<OptionUse> previous = MatchOptions(words[words.size() - 2], OptionsInScope(path));
    // The word before the last is a value-taking option with no attached value, as in '--out'
    // followed by the prefix, so the prefix is that option's value.
    if (!previous.empty() && previous.back().option->type != ValueType::Flag &&
        !previous.back().value) {
      return candidates;
    }
  }
  auto offer = [&](const std::string& name) {
    // Matching is a case-sensitive byte prefix test.
    if (name.starts_with(prefix)) candidates.push_back(name);
  };
  for (const Command& sub : path.back()->subcommands) offer(sub.name);
  for (const Option* option : OptionsInScope(path)) {
    if (option->hidden) continue;
    offer(option->name);
    for (const std::string& alias : option->aliases) offer(alias);
  }
  // Sorting and then deduplicating removes repeats, such as an alias that is spelled like another
  // name.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  return candidates;
}

}  // namespace Quellmark::CommandLine
