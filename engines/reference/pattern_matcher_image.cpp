// The matcher's tables as bytes and back: the compiled form of a signature
// set. An image is read as untrusted input: every count and index in it
// is checked against what its use needs before the matcher is handed out.
#include "engines/reference/pattern_matcher.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

// What an image's layout depends on: a change to a table's element or to
// the fields written makes older images foreign.
constexpr uint32_t kImageLayout = 1;

class ImageWriter
{
public:
    template <typename T> void Value(T value)
    {
        static_assert(std::is_trivially_copyable<T>::value, "written as bytes");
        bytes_.append(reinterpret_cast<const char *>(&value), sizeof value);
    }
    template <typename T> void Table(const std::vector<T> &table)
    {
        static_assert(std::is_trivially_copyable<T>::value, "written as bytes");
        Value(static_cast<uint64_t>(table.size()));
        bytes_.append(reinterpret_cast<const char *>(table.data()), table.size() * sizeof(T));
    }
    void Text(const std::string &text)
    {
        Value(static_cast<uint64_t>(text.size()));
        bytes_.append(text);
    }
    std::string Take() { return std::move(bytes_); }

private:
    std::string bytes_;
};

} // namespace

// Reads what ImageWriter wrote; any read past the end fails, and so does
// the whole image.
class PatternMatcher::ImageReader
{
public:
    ImageReader(const char *bytes, size_t size) : bytes_(bytes), size_(size) {}

    template <typename T> bool Value(T &value)
    {
        if (size_ - at_ < sizeof value)
            return false;
        std::memcpy(&value, bytes_ + at_, sizeof value);
        at_ += sizeof value;
        return true;
    }
    template <typename T> bool Table(std::vector<T> &table)
    {
        uint64_t count = 0;
        if (!Value(count) || count > (size_ - at_) / sizeof(T))
            return false;
        table.resize(static_cast<size_t>(count));
        std::memcpy(table.data(), bytes_ + at_, table.size() * sizeof(T));
        at_ += table.size() * sizeof(T);
        return true;
    }
    bool Text(std::string &text)
    {
        uint64_t count = 0;
        if (!Value(count) || count > size_ - at_)
            return false;
        text.assign(bytes_ + at_, static_cast<size_t>(count));
        at_ += text.size();
        return true;
    }
    bool AtEnd() const { return at_ == size_; }
    size_t Remaining() const { return size_ - at_; }

private:
    const char *bytes_;
    size_t size_;
    size_t at_ = 0;
};

// The word slots, as Image writes them: the table's size, then each slot in
// use with its place.
bool PatternMatcher::ReadWordSlots(ImageReader &in, std::vector<WordSlot> &words)
{
    // The size is the one the tables were built with: none without a
    // filter, else the least power of two from 16 on that holds half as
    // many again as are used.
    uint64_t size = 0, used = 0;
    if (!in.Value(size) || !in.Value(used) ||
        used > in.Remaining() / (sizeof(uint32_t) + sizeof(WordSlot)))
        return false;
    if (size != uint64_t(1) << WordTableLog(static_cast<size_t>(used)) && size != 0)
        return false;
    words.assign(static_cast<size_t>(size), WordSlot());
    for (uint64_t i = 0; i < used; ++i)
    {
        uint32_t at = 0;
        WordSlot slot;
        if (!in.Value(at) || !in.Value(slot) || at >= size || slot.count == 0)
            return false;
        words[at] = slot;
    }
    return true;
}

std::string PatternMatcher::Image() const
{
    ImageWriter out;
    out.Value(kImageLayout);
    out.Value(static_cast<uint32_t>(sizeof(Node)));
    out.Value(static_cast<uint32_t>(sizeof(WordSlot)));
    out.Value(static_cast<uint32_t>(sizeof(Candidate)));
    out.Value(static_cast<uint64_t>(longest_));
    out.Value(static_cast<int32_t>(denseCount_));
    for (size_t value : {window_, stride_, offsetMin_, offsetMax_})
        out.Value(static_cast<uint64_t>(value));
    for (unsigned shift : {blockShift_, maskShift_, wordShift_, wordBitShift_})
        out.Value(static_cast<uint32_t>(shift));
    out.Table(nodes_);
    out.Table(edgeBytes_);
    out.Table(dense_);
    out.Table(blocks_);
    out.Table(neighbourMasks_);
    // The slots in use alone: most of the table is empty.
    out.Value(static_cast<uint64_t>(words_.size()));
    uint64_t used = 0;
    for (const WordSlot &slot : words_)
        used += slot.count != 0;
    out.Value(used);
    for (size_t at = 0; at < words_.size(); ++at)
        if (words_[at].count != 0)
        {
            out.Value(static_cast<uint32_t>(at));
            out.Value(words_[at]);
        }
    out.Table(wordBits_);
    out.Table(candidates_);
    out.Text(prefixes_);
    return out.Take();
}

std::unique_ptr<PatternMatcher> PatternMatcher::FromImage(const char *image, size_t size,
                                                          const std::vector<std::string> &patterns)
{
    std::unique_ptr<PatternMatcher> matcher(new PatternMatcher());
    ImageReader in(image, size);
    if (!matcher->ReadFields(in) || !matcher->ReadTables(in) || !in.AtEnd() ||
        !matcher->ImageIsSound(patterns))
        return nullptr;
    return matcher;
}

// The fixed fields, as Image writes them: the layout's, which must be this
// build's, then the matcher's numbers, each within what its use needs.
bool PatternMatcher::ReadFields(ImageReader &in)
{
    uint32_t layout = 0, nodeSize = 0, slotSize = 0, candidateSize = 0;
    if (!in.Value(layout) || !in.Value(nodeSize) || !in.Value(slotSize) ||
        !in.Value(candidateSize) || layout != kImageLayout || nodeSize != sizeof(Node) ||
        slotSize != sizeof(WordSlot) || candidateSize != sizeof(Candidate))
        return false;
    uint64_t longest = 0, sizes[4] = {};
    int32_t denseCount = 0;
    uint32_t shifts[4] = {};
    bool read = in.Value(longest) && in.Value(denseCount) && longest <= kMaxPatternLength;
    for (uint64_t &size : sizes)
        read = read && in.Value(size) && size <= kMaxWindow + kMaxOffset;
    for (uint32_t &shift : shifts)
        read = read && in.Value(shift);
    if (!read)
        return false;
    longest_ = static_cast<size_t>(longest);
    denseCount_ = denseCount;
    window_ = static_cast<size_t>(sizes[0]);
    stride_ = static_cast<size_t>(sizes[1]);
    offsetMin_ = static_cast<size_t>(sizes[2]);
    offsetMax_ = static_cast<size_t>(sizes[3]);
    blockShift_ = shifts[0];
    maskShift_ = shifts[1];
    wordShift_ = shifts[2];
    wordBitShift_ = shifts[3];
    return true;
}

// The tables, as Image writes them; what they hold is checked apart
// (ImageIsSound).
bool PatternMatcher::ReadTables(ImageReader &in)
{
    return in.Table(nodes_) && in.Table(edgeBytes_) && in.Table(dense_) && in.Table(blocks_) &&
           in.Table(neighbourMasks_) && ReadWordSlots(in, words_) && in.Table(wordBits_) &&
           in.Table(candidates_) && in.Text(prefixes_);
}

// Whether the tables read from an image can be used with these patterns:
// the trie's links stay inside it and lead to shallower nodes, so that
// Step ends and a node's depth never exceeds the bytes walked to it; the
// filter's tables have the sizes their hashes index; every candidate's
// bytes lie inside the prefixes; and each pattern is spelt by the trie
// down to a node that reports a match.
bool PatternMatcher::ImageIsSound(const std::vector<std::string> &patterns) const
{
    const Lengths lengths = LengthsOf(patterns);
    return longest_ == lengths.longest && TrieIsSound(patterns.size()) && SpellsEvery(patterns) &&
           FilterIsSound(lengths.shortest);
}
