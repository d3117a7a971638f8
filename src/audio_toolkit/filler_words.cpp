/*
 * Cleans a transcript by deleting filler words, reducing stuttered repeats to one word and tidying
 * white space. The filler list comes from the caller or is chosen by language, and each word is
 * turned into a PCRE2 pattern and applied to the result of the previous one. Stutters are
 * collapsed only after that, because removing fillers can bring repeats together. A pattern or
 * substitution that fails leaves the text as it was for that step.
 */
#include "audio_toolkit/filler_words.h"

#include "audio_toolkit/unicode_text.h"

// Must be defined before pcre2.h is included: it maps the generic names to the 8-bit functions,
// which take UTF-8.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>

namespace velmar::audio_toolkit {
namespace {

using Code = std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)>;

// Unicode word boundaries and case folding, so Cyrillic fillers are found like Latin ones.
Code compile(const std::string& pattern) {
  // pcre2_compile needs both outputs, though they are not read: a bad pattern shows as a null
  // Code, which callers must check.
  int error = 0;
  PCRE2_SIZE offset = 0;
  return Code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP, &error,
                            &offset, nullptr),
              &pcre2_code_free);
}

// Every match replaced by `replacement`; the text unchanged when the substitution fails.
std::string replace_all(const pcre2_code* code, const std::string& subject, std::string_view replacement) {
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
      pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free);
  // The extra room covers the closing zero PCRE2 writes. Both replacements used below are shorter
  // than what they replace, so the first attempt normally fits.
  std::string out(subject.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Goes in as the capacity and comes back as the length of the result or, thanks to
    // OVERFLOW_LENGTH, as the size needed when the buffer is too small; the second attempt uses
    // that size.
    PCRE2_SIZE length = out.size();
    const int rc = pcre2_substitute(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                                    PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, match.get(), nullptr,
                                    reinterpret_cast<PCRE2_SPTR>(replacement.data()), replacement.size(),
                                    reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
    if (rc >= 0) {
      out.resize(length);
      return out;
    }
    // Any other error, such as text that is not valid UTF-8, would only repeat itself.
    if (rc != PCRE2_ERROR_NOMEMORY) return subject;
    out.assign(length, '\0');
  }
  return subject;
}

// A literal inside a pattern: every character that is not a letter or digit is escaped.
std::string escape(std::string_view word) {
  std::string out;
  for (unsigned char c : word) {
    // Letters and digits stay bare because a backslash would give some a special meaning, like \b.
    // Bytes from 0x80 up stay bare because a backslash between them would break a UTF-8 character.
    // "uh-huh" becomes "uh\-huh".
    if (c < 0x80 && !std::isalnum(c)) out.push_back('\\');
    out.push_back(static_cast<char>(c));
  }
  return out;
}

const pcre2_code* white_space_runs() {
  static const Code code = compile("\\s{2,}");
  return code.get();
}

bool all_alphabetic(std::string_view lowered) {
  const auto chars = text::code_points(lowered);
  return std::all_of(chars.begin(), chars.end(), [](const auto& c) { return text::is_alphabetic(c.value); });
}

// A word said three or more times in a row is kept once; twice stays twice.
std::string collapse_stutters(const std::string& input) {
  const auto toks = text::tokens(input);
  if (toks.empty()) return input;
  std::vector<std::string> lowered;
  lowered.reserve(toks.size());
  for (auto t : toks) lowered.push_back(text::to_lower(t));
  std::string out;
  std::size_t i = 0;
  while (i < toks.size()) {
    std::size_t run = 1;
    // A token with any non-alphabetic character keeps a run of 1, so repeated numbers are left
    // alone.
    if (all_alphabetic(lowered[i]))
      while (i + run < toks.size() && lowered[i + run] == lowered[i]) ++run;
    if (!out.empty()) out += ' ';
    out += toks[i];
    // "no No no yes" has a run of 3 and gives "no yes", in the first one's spelling. In "no no
    // yes" the run of 2 advances by one, so the second "no" is written on the next pass.
    i += run >= 3 ? run : 1;
  }
  return out;
}

std::string trim_white_space(const std::string& s) {
  const auto toks = text::tokens(s);
  if (toks.empty()) return {};
  // Pointer subtraction works because the tokens are views into `s` itself, not copies.
  const auto begin = static_cast<std::size_t>(toks.front().data() - s.data());
  const auto end = static_cast<std::size_t>(toks.back().data() + toks.back().size() - s.data());
  return s.substr(begin, end - begin);
}

}  // namespace

const std::vector<std::string>& filler_words_for(std::string_view language) {
  static const std::vector<std::string> english{"uh", "um",  "uhm", "umm", "uhh", "uhhh", "ah", "hmm",
                                                "hm", "mmm", "mm",  "mh",  "eh",  "ehh",  "ha"};
  // The English list without "um", "eh" and "ha"; "um", for one, is an ordinary word in German and
  // Portuguese.
  static const std::vector<std::string> fallback{"uh",  "uhm", "umm", "uhh", "uhhh", "ah",
                                                 "hmm", "hm",  "mmm", "mm",  "mh",   "ehh"};
  static const std::map<std::string, std::vector<std::string>, std::less<>> by_language{
      {"en", english},
      {"es", {"ehm", "mmm", "hmm", "hm"}},
      {"pt", {"ahm", "hmm", "mmm", "hm"}},
      {"fr", {"euh", "hmm", "hm", "mmm"}},
      {"de", {"äh", "ähm", "hmm", "hm", "mmm"}},
      {"it", {"ehm", "hmm", "mmm", "hm"}},
      {"cs", {"ehm", "hmm", "mmm", "hm"}},
      {"pl", {"hmm", "mmm", "hm"}},
      {"tr", {"hmm", "mmm", "hm"}},
      {"vi", {"hmm", "mmm", "hm"}},
      {"ru", {"хм", "ммм", "hmm", "mmm"}},
      {"uk", {"хм", "ммм", "hmm", "mmm"}},
      {"ar", {"hmm", "mmm"}},
      {"ja", {"hmm", "mmm"}},
      {"ko", {"hmm", "mmm"}},
      {"zh", {"hmm", "mmm"}},
  };
  // "pt-BR" and "pt_BR" both become "pt". A base that is not two bytes long, an unlisted one or
  // one in capitals gets the fallback.
  const auto base = language.substr(0, language.find_first_of("_-"));
  if (base.size() != 2) return fallback;
  const auto it = by_language.find(base);
  return it == by_language.end() ? fallback : it->second;
}

std::string strip_filler_words(std::string_view input, std::string_view language,
                               const std::optional<std::vector<std::string>>& custom_fillers) {
  // A custom list replaces the built-in one; an empty one removes no fillers, but the later steps
  // still run.
  const auto& fillers = custom_fillers ? *custom_fillers : filler_words_for(language);
  std::string out(input);
  for (const auto& word : fillers) {
    // An empty word would match at every word boundary and take the commas and full stops with it.
    if (word.empty()) continue;
    // The boundaries keep "umbrella" whole when "um" is removed, and one comma or full stop
    // directly after the filler goes with it: "Um, yes." becomes " yes.", trimmed at the end.
    const auto code = compile("(?i)\\b" + escape(word) + "\\b[,.]?");
    if (!code) continue;  // e.g. a custom word that is not UTF-8
    out = replace_all(code.get(), out, "");
  }
  out = collapse_stutters(out);
  if (const auto* runs = white_space_runs()) out = replace_all(runs, out, " ");
  return trim_white_space(out);
}

}  // namespace velmar::audio_toolkit
