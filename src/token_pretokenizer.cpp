/*
 * Maps code points to the pre-tokenizer's class bits and turns text into pieces. classify reads
 * the ICU general category, falls back to the kNewerAssignments ranges for code points ICU reports
 * as unassigned, then adds the white-space and line-break bits. bmp_classes fills a 65536-entry
 * table with classify once, and the Scanner reads it for characters of two or three bytes.
 * pre_tokenize collects the offsets that for_each_piece yields.
 */
#include "token_pretokenizer.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include "token_counter.hpp"

namespace token_counter::pretokenizer {

namespace {

// Characters that the reference tokenizer's pattern engine (Unicode 16.0) classifies but this
// ICU release (Unicode 15.0) still reports as unassigned. Consulted only for code points ICU calls
// unassigned, so a newer ICU simply never reaches it.
struct ClassRange {
  char32_t first;
  char32_t last;
  Class value;
};
// Marks get both case bits because \p{M} sits in both brackets of the letter alternatives, but
// they never get kLetter.
constexpr Class kLetterBoth = kUpperish | kLowerish | kLetter;
constexpr Class kLetterUpper = kUpperish | kLetter;
constexpr Class kLetterLower = kLowerish | kLetter;
constexpr Class kMark = kUpperish | kLowerish;
// Must stay sorted by first and free of overlaps, because classify_unassigned finds a range by
// binary search.
constexpr ClassRange kNewerAssignments[] = {
    {0x897, 0x897, kMark},           {0x1C89, 0x1C89, kLetterUpper},  {0x1C8A, 0x1C8A, kLetterLower},
    {0xA7CB, 0xA7CC, kLetterUpper},  {0xA7CD, 0xA7CD, kLetterLower},  {0xA7DA, 0xA7DA, kLetterUpper},
    {0xA7DB, 0xA7DB, kLetterLower},  {0xA7DC, 0xA7DC, kLetterUpper},  {0x105C0, 0x105F3, kLetterBoth},
    {0x10D40, 0x10D49, kNumber},     {0x10D4A, 0x10D4F, kLetterBoth}, {0x10D50, 0x10D65, kLetterUpper},
    {0x10D69, 0x10D6D, kMark},       {0x10D6F, 0x10D6F, kLetterBoth}, {0x10D70, 0x10D85, kLetterLower},
    {0x10EC2, 0x10EC4, kLetterBoth}, {0x10EFC, 0x10EFC, kMark},       {0x11380, 0x11389, kLetterBoth},
    {0x1138B, 0x1138B, kLetterBoth}, {0x1138E, 0x1138E, kLetterBoth}, {0x11390, 0x113B5, kLetterBoth},
    {0x113B7, 0x113B7, kLetterBoth}, {0x113B8, 0x113C0, kMark},       {0x113C2, 0x113C2, kMark},
    {0x113C5, 0x113C5, kMark},       {0x113C7, 0x113CA, kMark},       {0x113CC, 0x113D0, kMark},
    {0x113D1, 0x113D1, kLetterBoth}, {0x113D2, 0x113D2, kMark},       {0x113D3, 0x113D3, kLetterBoth},
    {0x113E1, 0x113E2, kMark},       {0x116D0, 0x116E3, kNumber},     {0x11BC0, 0x11BE0, kLetterBoth},
    {0x11BF0, 0x11BF9, kNumber},     {0x11F5A, 0x11F5A, kMark},       {0x13460, 0x143FA, kLetterBoth},
    {0x16100, 0x1611D, kLetterBoth}, {0x1611E, 0x1612F, kMark},       {0x16130, 0x16139, kNumber},
    {0x16D40, 0x16D6C, kLetterBoth}, {0x16D70, 0x16D79, kNumber},     {0x18CFF, 0x18CFF, kLetterBoth},
    {0x1CCF0, 0x1CCF9, kNumber},     {0x1E5D0, 0x1E5ED, kLetterBoth}, {0x1E5EE, 0x1E5EF, kMark},
    {0x1E5F0, 0x1E5F0, kLetterBoth}, {0x1E5F1, 0x1E5FA, kNumber},     {0x2EBF0, 0x2EE5D, kLetterBoth},
};

Class classify_unassigned(char32_t cp) {
  const auto* end = std::end(kNewerAssignments);
  // Finds the first range starting after cp. The range before it is the only one that can hold cp:
  // for 0x898 that is {0x897, 0x897}, and 0x898 > last gives 0.
  const auto* it = std::upper_bound(std::begin(kNewerAssignments), end, cp,
                                    [](char32_t value, const ClassRange& range) { return value < range.first; });
  // cp lies below every range.
  if (it == std::begin(kNewerAssignments)) return 0;
  --it;
  return cp <= it->last ? it->value : 0;
}

}  // namespace

Class classify(char32_t cp) {
  Class c = 0;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_UPPERCASE_LETTER:
    // Titlecase joins uppercase in the first bracket only; modifier and other letters go in both.
    case U_TITLECASE_LETTER: c = kUpperish | kLetter; break;
    case U_LOWERCASE_LETTER: c = kLowerish | kLetter; break;
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER: c = kUpperish | kLowerish | kLetter; break;
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK: c = kUpperish | kLowerish; break;
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER: c = kNumber; break;
    case U_UNASSIGNED: c = classify_unassigned(cp); break;
    default: break;
  }
  // Added on top of the category, so a space separator ends up as kSpace alone.
  if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE)) c |= kSpace;
  // Only CR and LF match [\r\n]; any other line separator counts as plain white space.
  if (cp == U'\r' || cp == U'\n') c |= kLineBreak;
  return c;
}

const std::array<Class, 0x10000>& bmp_classes() {
  static const auto table = [] {
    // Kept on the heap for the program's lifetime; the static's initializer runs once, even when
    // several threads call at the same time.
    auto t = std::make_unique<std::array<Class, 0x10000>>();
    for (char32_t cp = 0; cp < 0x10000; ++cp) (*t)[cp] = classify(cp);
    return t;
  }();
  return *table;
}

}  // namespace token_counter::pretokenizer

namespace token_counter {

std::vector<std::string_view> pre_tokenize(std::string_view text) {
  std::vector<std::string_view> pieces;
  // The views point into text, which must outlive the result; empty text yields no pieces.
  pretokenizer::for_each_piece(text, [&](std::size_t b, std::size_t e) { pieces.push_back(text.substr(b, e - b)); });
  return pieces;
}

}  // namespace token_counter
