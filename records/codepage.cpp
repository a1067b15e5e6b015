/*
 * Converts text between Qt strings and code page 936 through iconv. A Converter owns one iconv
 * descriptor for a fixed pair of encodings and closes it when it goes. convert runs the whole
 * input through that descriptor, grows the output buffer when iconv runs out of room, and writes a
 * replacement for each sequence iconv rejects. toCodePage936 feeds the string in as UTF-32LE, so a
 * rejected character is skipped as one 4-byte unit. fromCodePage936 decodes to UTF-8 and skips one
 * byte at a time.
 */
#include "codepage.h"

#include <QList>

#include <iconv.h>

#include <cerrno>

namespace {

class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter()
    {
        if (valid())
            iconv_close(m_cd);
    }
    // Copying is deleted so that one descriptor is never closed twice.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    // iconv_open reports failure as (iconv_t)-1, so a failed open leaves the Converter invalid,
    // and the destructor then skips iconv_close.
    bool valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t handle() const { return m_cd; }

private:
    iconv_t m_cd;
};

// Converts all of `in`; on a sequence the target cannot take, writes `replacement` and skips `skip` input bytes.
QByteArray convert(const Converter& cv, const QByteArray& in, const QByteArray& replacement, std::size_t skip)
{
    QByteArray out;
    if (!cv.valid() || in.isEmpty())
        return out;
    // Four output bytes per input byte plus 16 is only a first size; the E2BIG branch doubles the
    // buffer when it is not enough.
    out.resize(in.size() * 4 + 16);
    char* inPtr = const_cast<char*>(in.constData());
    std::size_t inLeft = static_cast<std::size_t>(in.size());
    char* outPtr = out.data();
    std::size_t outLeft = static_cast<std::size_t>(out.size());
    while (inLeft > 0) {
        const std::size_t rc = iconv(cv.handle(), &inPtr, &inLeft, &outPtr, &outLeft);
        // Any result other than -1 means iconv took all the remaining input.
        if (rc != static_cast<std::size_t>(-1))
            break;
        if (errno == E2BIG) {
            // Resizing may move the buffer, so the write pointer is rebuilt from the count of
            // bytes already written.
            const std::ptrdiff_t used = outPtr - out.data();
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = static_cast<std::size_t>(out.size() - used);
            continue;
        }
        // EILSEQ or EINVAL: replace the bad sequence and go on after it.
        const std::size_t step = std::min(skip, inLeft);
        // Skipping `skip` bytes, capped at what is left, drops the rejected unit: with 4 for
        // UTF-32, one unencodable character becomes one '?'.
        inPtr += step;
        inLeft -= step;
        // Room for the replacement, plus one spare byte, is made before the bytes are copied in by
        // hand.
        if (outLeft < static_cast<std::size_t>(replacement.size()) + 1) {
            const std::ptrdiff_t used = outPtr - out.data();
            out.resize(out.size() * 2 + replacement.size());
            outPtr = out.data() + used;
            outLeft = static_cast<std::size_t>(out.size() - used);
        }
        for (char c : replacement) {
            *outPtr++ = c;
            --outLeft;
        }
        // The all-null call resets the descriptor's shift state, so the next call starts from the
        // initial state.
        iconv(cv.handle(), nullptr, nullptr, nullptr, nullptr);
    }
    // Cuts off the unused room, so only the written bytes remain.
    out.resize(outPtr - out.data());
    return out;
}

} // namespace

QByteArray toCodePage936(const QString& text)
{
    const Converter cv("GBK", "UTF-32LE");
    const QList<uint> ucs4 = text.toUcs4();
    // Each code point becomes four bytes, and iconv reads them as UTF-32LE.
    const QByteArray in(reinterpret_cast<const char*>(ucs4.constData()), ucs4.size() * 4);
    return convert(cv, in, QByteArrayLiteral("?"), 4);
}

QString fromCodePage936(const QByteArray& bytes)
{
    const Converter cv("UTF-8", "GBK");
    return QString::fromUtf8(convert(cv, bytes, QByteArrayLiteral("\xEF\xBF\xBD"), 1));
}
