// A message as the program writes it: its own words, with the values that
// came from outside the program (what the user typed, what the platform or a
// child answered, file contents and paths) written into them. Only those
// stretches can carry a credential, so they are the only ones that redaction
// reads; the program's own words are never changed.
//
// A string literal is the program's own words; any other text (std::string,
// std::string_view, const char*) is from outside, so that a message built
// without saying otherwise is redacted throughout. Messages that mix the two
// are built with operator+:
//     "reserved header " + errs::outside(text::quote(name)) + " cannot be supplied"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vexamoor::errs {

class Message {
public:
    // [begin, end) byte offsets into str().
    using Stretch = std::pair<size_t, size_t>;

    Message() = default;
    // The program's own words.
    template <size_t N>
    Message(const char (&own)[N]) : text_(own) {}  // NOLINT: literals convert implicitly
    // Text from outside the program.
    Message(std::string outside) : text_(std::move(outside)) { mark_all(); }  // NOLINT
    Message(std::string_view outside) : text_(outside) { mark_all(); }        // NOLINT
    template <class T, std::enable_if_t<std::is_same_v<T, const char*> || std::is_same_v<T, char*>, int> = 0>
    Message(T outside) : text_(outside ? outside : "") {  // NOLINT
        mark_all();
    }

    // Text the program composed from its own words alone (fixed texts,
    // numbers, names of its own commands), though not held in a literal.
    static Message own(std::string words) {
        Message m;
        m.text_ = std::move(words);
        return m;
    }

    const std::string& str() const { return text_; }
    // The stretches of str() that came from outside, in order, apart.
    const std::vector<Stretch>& outside() const { return outside_; }

    Message& operator+=(const Message& more) {
        const size_t at = text_.size();
        text_ += more.text_;
        for (const auto& [b, e] : more.outside_) add(at + b, at + e);
        return *this;
    }
    friend Message operator+(Message a, const Message& b) {
        a += b;
        return a;
    }

private:
    void mark_all() {
        if (!text_.empty()) outside_.emplace_back(0, text_.size());
    }
    // Adjoining stretches become one, so that a value split over two pieces
    // is read whole.
    void add(size_t begin, size_t end) {
        if (begin == end) return;
        if (!outside_.empty() && outside_.back().second == begin) {
            outside_.back().second = end;
        } else {
            outside_.emplace_back(begin, end);
        }
    }

    std::string text_;
    std::vector<Stretch> outside_;
};

// Text from outside the program, to write into a message of its own words.
inline Message outside(std::string text) { return Message(std::move(text)); }
inline Message outside(std::string_view text) { return Message(text); }
inline Message outside(const char* text) { return Message(std::string(text ? text : "")); }

}  // namespace vexamoor::errs
