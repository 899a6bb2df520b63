/*
 * Converts file names between raw bytes and UTF-16 strings, and builds the key by which two names
 * are compared. Decoding asks validSequence about each position: it yields a code point and a
 * length, or 0, which makes the decoder escape a single byte. Encoding and hasEscapedBytes both
 * step over surrogate pairs before they look for escapes, so they agree on what an escape is.
 */
#include "fsname.h"

namespace tolvan {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

// The range starts at 0x80 because a smaller byte is valid UTF-8 by itself and is never escaped:
// escapes run from U+DC80 to U+DCFF.
bool isEscape(char16_t c)
{
    return c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF;
}

void appendCodePoint(QString& out, char32_t cp)
{
    if (cp >= 0x10000) {
        out += QChar(QChar::highSurrogate(cp));
        out += QChar(QChar::lowSurrogate(cp));
    } else {
        out += QChar(static_cast<char16_t>(cp));
    }
}

void appendUtf8(QByteArray& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The length of the valid UTF-8 sequence at bytes[i], and its code point; 0 when the byte there
// does not start one (overlong forms, encoded surrogates and values above U+10FFFF included).
int validSequence(QByteArrayView bytes, qsizetype i, char32_t& cp)
{
    const auto at = [&](qsizetype k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char b0 = at(i);
    int length = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they are left out.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // Tested before the loop reads ahead, so a sequence cut off by the end of the name is not read
    // past it.
    if (i + length > bytes.size())
        return 0;
    for (int k = 1; k < length; ++k) {
        const unsigned char b = at(i + k);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refusing surrogates keeps escapes unambiguous: ED B2 80 would give U+DC80, the same as the
    // escape of a single byte 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

QString decodeFsName(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        char32_t cp = 0;
        const int length = validSequence(bytes, i, cp);
        if (length == 0) {
            out += QChar(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(bytes[i])));
            // One byte only, so the next may still start a character: FF 41 becomes U+DCFF and
            // "A".
            ++i;
        } else {
            appendCodePoint(out, cp);
            i += length;
        }
    }
    return out;
}

QByteArray encodeFsName(QStringView name)
{
    QByteArray out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        // Pairs must be tested first: U+1F480 is D83D DC80, whose second half alone would pass for
        // the escape of byte 0x80.
        if (QChar::isHighSurrogate(c) && i + 1 < name.size() && QChar::isLowSurrogate(name[i + 1].unicode())) {
            appendUtf8(out, QChar::surrogateToUcs4(c, name[i + 1].unicode()));
            ++i;
        } else if (isEscape(c)) {
            out += static_cast<char>(c - kEscapeBase);
        } else if (QChar::isSurrogate(c)) {
            // A lone surrogate that no decoding produced has no bytes; "?" as Qt writes it.
            out += '?';
        } else {
            appendUtf8(out, c);
        }
    }
    return out;
}

bool hasEscapedBytes(QStringView name)
{
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < name.size() && QChar::isLowSurrogate(name[i + 1].unicode()))
            ++i;
        else if (isEscape(c))
            return true;
    }
    return false;
}

QString sameNameKey(const QString& name, bool caseSensitive)
{
    if (caseSensitive)
        return name;
    // Folded after decomposing and decomposed again after folding: folding can turn one
    // precomposed letter into a base letter and a combining mark.
    return name.normalized(QString::NormalizationForm_D).toCaseFolded().normalized(QString::NormalizationForm_D);
}

} // namespace tolvan
