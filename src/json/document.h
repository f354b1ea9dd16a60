#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace norvane::json {

// How much of an input is JSON.
enum class InputMode {
  // The input is one JSON value with optional white space around it.
  WholeInput,
  // Only the first JSON value is read; whatever follows it is ignored.
  FirstValue,
};

// Inputs nested deeper than this are refused: the parser recurses once per level.
inline constexpr std::size_t kMaxDepth = 1000;

enum class Kind : uint8_t {
  Null,
  False,
  True,
  Integer,      // fits a signed 64-bit integer and has no fraction or exponent
  OtherNumber,  // any other number
  String,
  Array,
  Object,
};

// A parsed JSON text kept as a flat sequence of nodes in document order. Unlike a map-based
// tree it keeps every member of an object, duplicates included, in the order they were written.
// A container node is followed by its elements (for objects: a key node, then the value), and
// records where its subtree ends, so a value can be skipped without walking it.
class Document {
 public:
  struct Node {
    Kind kind;
    union {
      int64_t integer;     // Integer
      std::size_t end;     // Array, Object: the index just past the last node of the subtree
      std::size_t offset;  // String and keys: where the text starts in text_
    };
    std::size_t length = 0;  // String and keys: the text's length; Array: the element count
  };

  class Value;
  class Members;
  class Elements;

  Value root() const;

 private:
  friend class DocumentBuilder;
  std::string_view textOf(std::size_t index) const {
    return {text_.data() + nodes_[index].offset, nodes_[index].length};
  }
  // The index of the value that follows the one at index.
  std::size_t next(std::size_t index) const {
    const Node& n = nodes_[index];
    return n.kind == Kind::Array || n.kind == Kind::Object ? n.end : index + 1;
  }

  std::vector<Node> nodes_;
  std::string text_;  // every string and key, escapes resolved and UTF-8 repaired
};

// A view of one value of a document; valid as long as the document.
class Document::Value {
 public:
  Value(const Document& doc, std::size_t index) : doc_(&doc), index_(index) {}

  Kind kind() const { return node().kind; }
  int64_t integer() const { return node().integer; }
  std::string_view string() const { return doc_->textOf(index_); }
  Members members() const;
  Elements elements() const;

 private:
  const Node& node() const { return doc_->nodes_[index_]; }

  const Document* doc_;
  std::size_t index_;
};

// The members of an object in document order.
class Document::Members {
 public:
  struct Member {
    std::string_view key;
    Value value;
  };
  class Iterator {
   public:
    Iterator(const Document& doc, std::size_t index) : doc_(&doc), index_(index) {}
    Member operator*() const { return {doc_->textOf(index_), Value(*doc_, index_ + 1)}; }
    Iterator& operator++() {
      index_ = doc_->next(index_ + 1);
      return *this;
    }
    bool operator!=(const Iterator& other) const { return index_ != other.index_; }

   private:
    const Document* doc_;
    std::size_t index_;
  };

  Members(const Document& doc, std::size_t object) : doc_(&doc), object_(object) {}
  Iterator begin() const { return {*doc_, object_ + 1}; }
  Iterator end() const { return {*doc_, doc_->nodes_[object_].end}; }

 private:
  const Document* doc_;
  std::size_t object_;
};

// The elements of an array in order.
class Document::Elements {
 public:
  class Iterator {
   public:
    Iterator(const Document& doc, std::size_t index) : doc_(&doc), index_(index) {}
    Value operator*() const { return Value(*doc_, index_); }
    Iterator& operator++() {
      index_ = doc_->next(index_);
      return *this;
    }
    bool operator!=(const Iterator& other) const { return index_ != other.index_; }

   private:
    const Document* doc_;
    std::size_t index_;
  };

  Elements(const Document& doc, std::size_t array) : doc_(&doc), array_(array) {}
  Iterator begin() const { return {*doc_, array_ + 1}; }
  Iterator end() const { return {*doc_, doc_->nodes_[array_].end}; }
  std::size_t size() const { return doc_->nodes_[array_].length; }

 private:
  const Document* doc_;
  std::size_t array_;
};

using Value = Document::Value;

inline Document::Value Document::root() const { return Value(*this, 0); }
inline Document::Members Document::Value::members() const { return Members(*doc_, index_); }
inline Document::Elements Document::Value::elements() const { return Elements(*doc_, index_); }

// Parses a JSON text (RFC 8259). Strings come out with their escapes resolved and every byte
// that is not valid UTF-8 replaced by U+FFFD; an escaped lone UTF-16 surrogate becomes U+FFFD.
// The error's message says what is wrong and where.
Result<Document> parse(std::string_view input, InputMode mode);

}  // namespace norvane::json
