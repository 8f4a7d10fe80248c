#include "format.h"

#include <stdint.h>

namespace fmt {
namespace {

// Kept small: it is copied into every conversion's frame.
struct Spec {
    int16_t width = 0;
    int16_t precision = -1;
    bool left : 1 = false;
    bool zero : 1 = false;
    bool plus : 1 = false;
    bool space : 1 = false;
    bool alt : 1 = false;
};

class Writer {
public:
    Writer(Sink sink, void* context) : sink_(sink), context_(context) {}
    // Inlined into its callers, as put_digits is: a call per character would
    // add a frame to the deepest path of every image that prints.
    [[gnu::always_inline]] void put(char c)
    {
        sink_(c, context_);
        ++count_;
    }
    [[gnu::always_inline]] void repeat(char c, int n)
    {
        for (; n > 0; --n) {
            put(c);
        }
    }
    int count() const { return count_; }

private:
    Sink sink_;
    void* context_;
    int count_ = 0;
};

int length(const char* text)
{
    int n = 0;
    while (text[n] != '\0') {
        ++n;
    }
    return n;
}

// A field is its prefix (sign or 0x) and body, padded to the width: spaces
// before it, zeros between prefix and body, or spaces after it. The body is
// written by the caller between begin and end, straight to the sink: no
// digit buffers, because the images' stacks are 1 KB.
class Field {
public:
    [[gnu::always_inline]] Field(Writer& w, const Spec& s, bool zero, const char* prefix, int body_len)
        : w_(w), left_(s.left)
    {
        pad_ = s.width - length(prefix) - body_len;
        if (pad_ < 0) {
            pad_ = 0;
        }
        if (!left_ && !zero) {
            w_.repeat(' ', pad_);
        }
        while (*prefix != '\0') {
            w_.put(*prefix++);
        }
        if (!left_ && zero) {
            w_.repeat('0', pad_);
        }
    }
    [[gnu::always_inline]] ~Field()
    {
        if (left_) {
            w_.repeat(' ', pad_);
        }
    }
    Field(const Field&) = delete;
    Field& operator=(const Field&) = delete;

private:
    Writer& w_;
    bool left_;
    int pad_;
};

int digit_count(uint64_t v, unsigned base)
{
    int n = 1;
    for (; v >= base; v /= base) {
        ++n;
    }
    return n;
}

// Writes v as exactly `digits` digits, most significant first.
[[gnu::always_inline]] inline void put_digits(Writer& w, uint64_t v, unsigned base, bool upper, int digits)
{
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    uint64_t place = 1;
    for (int i = 1; i < digits; ++i) {
        place *= base;
    }
    for (; digits > 0; --digits, place /= base) {
        w.put(set[(v / place) % base]);
    }
}

void put_text(Writer& w, const Spec& s, const char* prefix, const char* text, int len)
{
    Field field(w, s, false, prefix, len);
    for (int i = 0; i < len; ++i) {
        w.put(text[i]);
    }
}

// Out of line, like format_fixed, so that vformat's own frame stays small.
[[gnu::noinline]] void format_integer(Writer& w, const Spec& s, uint64_t magnitude, bool negative, unsigned base, bool upper,
                    bool is_signed)
{
    const int needed = (s.precision == 0 && magnitude == 0U) ? 0 : digit_count(magnitude, base);
    const int digits = needed > s.precision ? needed : s.precision;
    const char* prefix = "";
    if (is_signed) {
        prefix = negative ? "-" : (s.plus ? "+" : (s.space ? " " : ""));
    } else if (s.alt && base == 16U && magnitude != 0U) {
        prefix = upper ? "0X" : "0x";
    } else if (s.alt && base == 8U && digits == needed && magnitude != 0U) {
        prefix = "0";
    }
    // A precision takes over from the zero flag.
    Field field(w, s, s.zero && s.precision < 0, prefix, digits);
    put_digits(w, magnitude, base, upper, digits);
}

struct Fixed {
    uint64_t int_part;
    uint64_t frac_part;  // the first `prec` decimals as an integer
};

// Rounds v (not negative) to the nearest at its prec-th decimal; exact ties go
// to the even digit, as the C library rounds them. Exact for magnitudes whose
// scaled value fits 64 bits.
[[gnu::noinline]] Fixed split_fixed(double v, int prec)
{
    double scale = 1.0;
    for (int i = 0; i < prec; ++i) {
        scale *= 10.0;
    }
    Fixed r{static_cast<uint64_t>(v), 0};
    // The fraction and the power of ten are exact; the product is rounded, and
    // the fused multiply-add recovers what that rounding dropped, so a value
    // just above a half (0.005 is 0.00500000000000000010...) is not taken
    // for a tie.
    const double frac = v - static_cast<double>(r.int_part);
    const double scaled = frac * scale;
    const double dropped = __builtin_fma(frac, scale, -scaled);
    r.frac_part = static_cast<uint64_t>(scaled);
    const double rest = scaled - static_cast<double>(r.frac_part);
    const uint64_t last_digit = prec > 0 ? r.frac_part : r.int_part;
    const bool above_half = rest > 0.5 || (rest == 0.5 && dropped > 0.0);
    const bool tie = rest == 0.5 && dropped == 0.0;
    if (above_half || (tie && (last_digit & 1U) != 0U)) {
        ++r.frac_part;
    }
    if (static_cast<double>(r.frac_part) >= scale) {
        r.frac_part -= static_cast<uint64_t>(scale);
        ++r.int_part;
    }
    return r;
}

[[gnu::noinline]] void format_fixed(Writer& w, const Spec& s, double v)
{
    const int prec = s.precision < 0 ? 6 : (s.precision > 17 ? 17 : s.precision);
    const bool negative = v < 0.0 || (v == 0.0 && 1.0 / v < 0.0);
    const char* sign = negative ? "-" : (s.plus ? "+" : (s.space ? " " : ""));
    if (negative) {
        v = -v;
    }
    if (v != v || v > 1.8e19) {
        put_text(w, s, sign, v != v ? "nan" : "inf", 3);
        return;
    }
    const Fixed f = split_fixed(v, prec);
    const int int_digits = digit_count(f.int_part, 10U);
    const bool point = prec > 0 || s.alt;
    Field field(w, s, s.zero, sign, int_digits + (point ? 1 : 0) + prec);
    put_digits(w, f.int_part, 10U, false, int_digits);
    if (point) {
        w.put('.');
    }
    put_digits(w, f.frac_part, 10U, false, prec);
}

}  // namespace

int vformat(Sink sink, void* context, const char* f, va_list args)
{
    Writer w(sink, context);
    while (*f != '\0') {
        if (*f != '%') {
            w.put(*f++);
            continue;
        }
        ++f;
        Spec s;
        for (;; ++f) {
            if (*f == '-') s.left = true;
            else if (*f == '0') s.zero = true;
            else if (*f == '+') s.plus = true;
            else if (*f == ' ') s.space = true;
            else if (*f == '#') s.alt = true;
            else break;
        }
        if (*f == '*') {
            const int width = va_arg(args, int);
            s.left = s.left || width < 0;
            s.width = static_cast<int16_t>(width < 0 ? -width : width);
            ++f;
        } else {
            while (*f >= '0' && *f <= '9') {
                s.width = static_cast<int16_t>(s.width * 10 + (*f++ - '0'));
            }
        }
        if (*f == '.') {
            ++f;
            s.precision = 0;
            if (*f == '*') {
                s.precision = static_cast<int16_t>(va_arg(args, int));
                ++f;
            } else {
                while (*f >= '0' && *f <= '9') {
                    s.precision = static_cast<int16_t>(s.precision * 10 + (*f++ - '0'));
                }
            }
        }
        int longs = 0;
        int shorts = 0;  // h and hh: the argument arrives as an int and is cut down
        bool size_t_arg = false;
        while (*f == 'l' || *f == 'h' || *f == 'z') {
            if (*f == 'l') ++longs;
            if (*f == 'h') ++shorts;
            if (*f == 'z') size_t_arg = true;
            ++f;
        }
        const char conv = *f;
        if (conv == '\0') {
            break;
        }
        ++f;
        switch (conv) {
        case 'd':
        case 'i': {
            int64_t v = longs >= 2 ? va_arg(args, long long)
                       : longs == 1 ? va_arg(args, long)
                       : size_t_arg ? static_cast<int64_t>(va_arg(args, ptrdiff_t))
                                    : va_arg(args, int);
            if (shorts == 1) v = static_cast<short>(v);
            if (shorts >= 2) v = static_cast<signed char>(v);
            const bool neg = v < 0;
            const uint64_t mag = neg ? (~static_cast<uint64_t>(v) + 1U) : static_cast<uint64_t>(v);
            format_integer(w, s, mag, neg, 10U, false, true);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            uint64_t v = longs >= 2 ? va_arg(args, unsigned long long)
                        : longs == 1 ? va_arg(args, unsigned long)
                        : size_t_arg ? va_arg(args, size_t)
                                     : va_arg(args, unsigned int);
            if (shorts == 1) v = static_cast<unsigned short>(v);
            if (shorts >= 2) v = static_cast<unsigned char>(v);
            const unsigned base = conv == 'o' ? 8U : (conv == 'u' ? 10U : 16U);
            format_integer(w, s, v, false, base, conv == 'X', false);
            break;
        }
        case 'p': {
            s.alt = true;  // pointers print with their 0x
            format_integer(w, s, reinterpret_cast<uintptr_t>(va_arg(args, void*)), false, 16U, false, false);
            break;
        }
        case 'c': {
            const char c = static_cast<char>(va_arg(args, int));
            put_text(w, s, "", &c, 1);
            break;
        }
        case 's': {
            const char* str = va_arg(args, const char*);
            if (str == nullptr) {
                str = "(null)";
            }
            // With a precision, no byte past it is read: the text need not end in a zero.
            int len = 0;
            while ((s.precision < 0 || len < s.precision) && str[len] != '\0') {
                ++len;
            }
            put_text(w, s, "", str, len);
            break;
        }
        case 'f':
        case 'F':
            format_fixed(w, s, va_arg(args, double));
            break;
        case '%':
            w.put('%');
            break;
        default:
            // Unknown conversion: shown as written, so the mistake is visible.
            w.put('%');
            w.put(conv);
            break;
        }
    }
    return w.count();
}

}  // namespace fmt
