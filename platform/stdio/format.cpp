#include "format.h"

#include <stdint.h>

namespace fmt {
namespace {

struct Spec {
    bool left = false;
    bool zero = false;
    bool plus = false;
    bool space = false;
    bool alt = false;
    int width = 0;
    int precision = -1;
};

class Writer {
public:
    Writer(Sink sink, void* context) : sink_(sink), context_(context) {}
    void put(char c)
    {
        sink_(c, context_);
        ++count_;
    }
    void repeat(char c, int n)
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

// Lays out one converted field: sign or prefix, zero or space padding to the
// width, then the digits or text.
void emit_field(Writer& w, const Spec& s, const char* prefix, const char* body, int body_len, int min_digits)
{
    int prefix_len = 0;
    while (prefix[prefix_len] != '\0') {
        ++prefix_len;
    }
    const int digits = body_len < min_digits ? min_digits : body_len;
    int pad = s.width - prefix_len - digits;
    if (pad < 0) {
        pad = 0;
    }
    if (!s.left && !s.zero) {
        w.repeat(' ', pad);
    }
    for (int i = 0; i < prefix_len; ++i) {
        w.put(prefix[i]);
    }
    if (!s.left && s.zero) {
        w.repeat('0', pad);
    }
    w.repeat('0', digits - body_len);
    for (int i = 0; i < body_len; ++i) {
        w.put(body[i]);
    }
    if (s.left) {
        w.repeat(' ', pad);
    }
}

int to_digits(uint64_t v, unsigned base, bool upper, char* out_end)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    int n = 0;
    do {
        *--out_end = digits[v % base];
        v /= base;
        ++n;
    } while (v != 0U);
    return n;
}

void format_integer(Writer& w, Spec s, uint64_t magnitude, bool negative, unsigned base, bool upper, bool is_signed)
{
    char buf[24];
    char* end = buf + sizeof buf;
    int n = (s.precision == 0 && magnitude == 0U) ? 0 : to_digits(magnitude, base, upper, end);
    const char* prefix = "";
    if (is_signed) {
        prefix = negative ? "-" : (s.plus ? "+" : (s.space ? " " : ""));
    } else if (s.alt && base == 16U && magnitude != 0U) {
        prefix = upper ? "0X" : "0x";
    } else if (s.alt && base == 8U) {
        prefix = "0";
    }
    if (s.precision >= 0) {
        s.zero = false;  // a precision takes over from the zero flag
    }
    emit_field(w, s, prefix, end - n, n, s.precision < 0 ? 1 : s.precision);
}

// Fixed-point output of a double, rounded to the nearest at the last printed
// digit; exact for magnitudes whose scaled value fits 64 bits.
void format_fixed(Writer& w, Spec s, double v)
{
    const int prec = s.precision < 0 ? 6 : (s.precision > 17 ? 17 : s.precision);
    const bool negative = v < 0.0 || (v == 0.0 && 1.0 / v < 0.0);
    if (negative) {
        v = -v;
    }
    const char* sign = negative ? "-" : (s.plus ? "+" : (s.space ? " " : ""));
    if (v != v || v > 1.8e19) {
        Spec text = s;
        text.zero = false;
        emit_field(w, text, sign, v != v ? "nan" : "inf", 3, 0);
        return;
    }
    double scale = 1.0;
    for (int i = 0; i < prec; ++i) {
        scale *= 10.0;
    }
    uint64_t int_part = static_cast<uint64_t>(v);
    const double scaled = (v - static_cast<double>(int_part)) * scale;
    uint64_t frac_part = static_cast<uint64_t>(scaled);
    const double rest = scaled - static_cast<double>(frac_part);
    // Exact ties go to the even digit, as the C library rounds them.
    const uint64_t last_digit = prec > 0 ? frac_part : int_part;
    if (rest > 0.5 || (rest == 0.5 && (last_digit & 1U) != 0U)) {
        ++frac_part;
    }
    if (static_cast<double>(frac_part) >= scale) {
        frac_part -= static_cast<uint64_t>(scale);
        ++int_part;
    }
    char buf[48];
    char* end = buf + sizeof buf;
    char* p = end;
    if (prec > 0) {
        p -= to_digits(frac_part, 10U, false, p);
        while (end - p < prec) {
            *--p = '0';
        }
    }
    if (prec > 0 || s.alt) {
        *--p = '.';
    }
    p -= to_digits(int_part, 10U, false, p);
    emit_field(w, s, sign, p, static_cast<int>(end - p), 0);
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
            s.width = va_arg(args, int);
            if (s.width < 0) {
                s.left = true;
                s.width = -s.width;
            }
            ++f;
        } else {
            while (*f >= '0' && *f <= '9') {
                s.width = s.width * 10 + (*f++ - '0');
            }
        }
        if (*f == '.') {
            ++f;
            s.precision = 0;
            if (*f == '*') {
                s.precision = va_arg(args, int);
                ++f;
            } else {
                while (*f >= '0' && *f <= '9') {
                    s.precision = s.precision * 10 + (*f++ - '0');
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
            s.alt = true;
            format_integer(w, s, reinterpret_cast<uintptr_t>(va_arg(args, void*)), false, 16U, false, false);
            break;
        }
        case 'c': {
            const char c = static_cast<char>(va_arg(args, int));
            Spec text = s;
            text.zero = false;
            emit_field(w, text, "", &c, 1, 0);
            break;
        }
        case 's': {
            const char* str = va_arg(args, const char*);
            if (str == nullptr) {
                str = "(null)";
            }
            int len = 0;
            while (str[len] != '\0' && (s.precision < 0 || len < s.precision)) {
                ++len;
            }
            Spec text = s;
            text.zero = false;
            emit_field(w, text, "", str, len, 0);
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
