#pragma once
// The token vocabulary of a Whisper model: byte strings, special tokens, languages, tokenizer.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sonolith::whisper {

// Language codes in Whisper's token order (100 with the large-v3 family's last one).
int language_count();
int language_id(std::string_view code);  // -1 when unknown
std::string_view language_code(int id);

class Vocabulary {
 public:
  // From the file's ordinary tokens; ids above them get the special names.
  Vocabulary(std::vector<std::string> file_tokens, int n_vocab);

  int n_vocab() const { return static_cast<int>(id_to_token_.size()); }
  bool multilingual() const { return multilingual_; }
  int num_languages() const { return num_languages_; }
  const std::string& text(int id) const { return id_to_token_.at(static_cast<size_t>(id)); }
  // Id of an exact byte string, or -1.
  int find(std::string_view token) const;

  int eot() const { return eot_; }
  int sot() const { return sot_; }
  int translate() const { return sot_ + num_languages_ + 1; }
  int transcribe() const { return translate() + 1; }
  int solm() const { return translate() + 2; }
  int prev() const { return translate() + 3; }
  int nosp() const { return translate() + 4; }
  int no_timestamps() const { return translate() + 5; }
  int beg() const { return translate() + 6; }
  int lang_token(int lang_id) const { return sot_ + 1 + lang_id; }

  // Byte-level tokens of a text: the usual pre-split, then greedy longest match per piece.
  std::vector<int> tokenize(std::string_view text) const;

 private:
  std::vector<std::string> id_to_token_;
  std::unordered_map<std::string, int> token_to_id_;
  bool multilingual_;
  int num_languages_;
  int eot_;
  int sot_;
};

// The pre-split pieces of a text (contractions, letter runs, digit runs, other runs, white space).
std::vector<std::string_view> split_words(std::string_view text);

}  // namespace sonolith::whisper
