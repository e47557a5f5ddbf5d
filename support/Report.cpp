// Report formats each line itself, conversion by conversion, so that the names it is
// given can be shown as a terminal must show them: on a terminal every %s argument has
// its control characters as `?`; a file, a pipe or a capture gets every byte.
#include "support/Report.h"

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string_view>
#include <type_traits>

#include "platform/Platform.h"
#include "support/TerminalText.h"

namespace {
ReportCapture* g_capture = nullptr;
BeforeReportHook g_beforeReport = nullptr;
void* g_beforeReportContext = nullptr;
std::atomic<OutOfMemoryHandler> g_outOfMemoryHandler{nullptr};

// What a conversion's length letters say its argument is.
enum class ArgSize : uint8_t { Plain, Char, Short, Long, LongLong, Max, Size, Difference, LongDouble };

// Appends one conversion (its text, "%08X") of one value as printf formats it; nothing
// when printf cannot format it.
template <typename T>
void AppendConversion(std::string* line, const std::string& spec, T value) {
  int n = std::snprintf(nullptr, 0, spec.c_str(), value);
  if (n <= 0) return;
  size_t at = line->size();
  line->resize(at + size_t(n) + 1);
  std::snprintf(line->data() + at, size_t(n) + 1, spec.c_str(), value);
  line->resize(at + size_t(n));
}

// Appends a %s argument: at most `precision` bytes of it (all for -1), as a terminal
// must show it when `shown`, padded with blanks to `width`.
void AppendString(std::string* line, const char* text, long precision, size_t width, bool left, bool shown) {
  if (text == nullptr) text = "(null)";
  size_t length = 0;
  if (precision < 0) {
    length = std::strlen(text);
  } else {
    const void* end = std::memchr(text, 0, size_t(precision));
    length = end != nullptr ? size_t(static_cast<const char*>(end) - text) : size_t(precision);
  }
  std::string_view bytes(text, length);
  std::string piece;
  if (shown) {
    AppendShown(&piece, bytes);
    bytes = piece;
  }
  size_t pad = width > bytes.size() ? width - bytes.size() : 0;
  if (!left) line->append(pad, ' ');
  line->append(bytes);
  if (left) line->append(pad, ' ');
}

// Reads a width or precision at *p (digits, or `*` for the next int argument) into
// spec and *value; false for a `*` precision that is negative, which counts as none.
bool TakeNumber(const char** p, va_list* args, std::string* spec, long* value) {
  if (**p == '*') {
    ++*p;
    int given = va_arg(*args, int);
    *value = given;
    if (given < 0 && spec->back() == '.') return false;
    *spec += std::to_string(given);
    return true;
  }
  *value = 0;
  while (**p >= '0' && **p <= '9') {
    if (*value < 100000000) *value = *value * 10 + (**p - '0');
    *spec += *(*p)++;
  }
  return true;
}

// Formats the line into *line, printf's way, conversion by conversion; each %s argument
// goes through AppendShown when shown. Stops at a conversion it does not know (%n),
// keeping the rest of the format as text.
// One conversion of a format: its text for printf (`%08X`), and what it says.
struct Spec {
  std::string text = "%";
  bool left = false;
  long width = 0;
  long precision = -1;
  ArgSize size = ArgSize::Plain;
  char conversion = 0;  // 0 when the format ends inside the conversion
};

// Reads the conversion after a `%` at p (flags, width, precision, length letters and the
// conversion letter), taking `*` values from args; returns the text after it.
const char* ReadSpec(const char* p, va_list* args, Spec* spec) {
  while (*p != 0 && std::strchr("-+ #0", *p) != nullptr) {
    spec->left = spec->left || *p == '-';
    spec->text += *p++;
  }
  TakeNumber(&p, args, &spec->text, &spec->width);
  if (spec->width < 0) {
    spec->left = true;
    spec->width = -spec->width;
  }
  if (*p == '.') {
    ++p;
    spec->text += '.';
    if (!TakeNumber(&p, args, &spec->text, &spec->precision)) {
      spec->text.pop_back();
      spec->precision = -1;
    }
  }
  switch (*p) {
    case 'h': spec->size = p[1] == 'h' ? ArgSize::Char : ArgSize::Short; break;
    case 'l': spec->size = p[1] == 'l' ? ArgSize::LongLong : ArgSize::Long; break;
    case 'j': spec->size = ArgSize::Max; break;
    case 'z': spec->size = ArgSize::Size; break;
    case 't': spec->size = ArgSize::Difference; break;
    case 'L': spec->size = ArgSize::LongDouble; break;
    default: break;
  }
  if (spec->size != ArgSize::Plain) spec->text += *p++;
  if (spec->size == ArgSize::Char || spec->size == ArgSize::LongLong) spec->text += *p++;
  spec->conversion = *p;
  if (*p != 0) spec->text += *p++;
  return p;
}

// Appends an integer conversion's argument, of the type its length letters give.
void AppendInteger(std::string* line, const Spec& spec, va_list* args) {
  const bool signedValue = spec.conversion == 'd' || spec.conversion == 'i';
  const std::string& t = spec.text;
  switch (spec.size) {
    case ArgSize::Long:
      signedValue ? AppendConversion(line, t, va_arg(*args, long)) : AppendConversion(line, t, va_arg(*args, unsigned long));
      break;
    case ArgSize::LongLong:
      signedValue ? AppendConversion(line, t, va_arg(*args, long long))
                  : AppendConversion(line, t, va_arg(*args, unsigned long long));
      break;
    case ArgSize::Max:
      signedValue ? AppendConversion(line, t, va_arg(*args, intmax_t)) : AppendConversion(line, t, va_arg(*args, uintmax_t));
      break;
    case ArgSize::Size:
      signedValue ? AppendConversion(line, t, va_arg(*args, std::make_signed_t<size_t>))
                  : AppendConversion(line, t, va_arg(*args, size_t));
      break;
    case ArgSize::Difference:
      signedValue ? AppendConversion(line, t, va_arg(*args, ptrdiff_t))
                  : AppendConversion(line, t, va_arg(*args, std::make_unsigned_t<ptrdiff_t>));
      break;
    default:
      signedValue ? AppendConversion(line, t, va_arg(*args, int)) : AppendConversion(line, t, va_arg(*args, unsigned));
      break;
  }
}

// Appends one conversion's argument; false for a conversion printf has not.
bool AppendArgument(std::string* line, const Spec& spec, va_list* args, bool shown) {
  switch (spec.conversion) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
      AppendInteger(line, spec, args);
      return true;
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
      if (spec.size == ArgSize::LongDouble) {
        AppendConversion(line, spec.text, va_arg(*args, long double));
      } else {
        AppendConversion(line, spec.text, va_arg(*args, double));
      }
      return true;
    case 'c':
      if (spec.size == ArgSize::Long) {
        // A wint_t narrower than int comes promoted.
        using WideChar = std::conditional_t<(sizeof(wint_t) < sizeof(int)), int, wint_t>;
        AppendConversion(line, spec.text, va_arg(*args, WideChar));
      } else {
        AppendConversion(line, spec.text, va_arg(*args, int));
      }
      return true;
    case 's':
      if (spec.size == ArgSize::Long) {
        AppendConversion(line, spec.text, va_arg(*args, const wchar_t*));
      } else {
        AppendString(line, va_arg(*args, const char*), spec.precision, size_t(spec.width), spec.left, shown);
      }
      return true;
    case 'p':
      AppendConversion(line, spec.text, va_arg(*args, void*));
      return true;
    default:
      return false;
  }
}

void FormatLine(std::string* line, const char* format, va_list* args, bool shown) {
  const char* p = format;
  while (*p != 0) {
    if (*p != '%') {
      const char* end = std::strchr(p, '%');
      if (end == nullptr) end = p + std::strlen(p);
      line->append(p, end);
      p = end;
      continue;
    }
    const char* start = p++;
    if (*p == '%') {
      line->push_back('%');
      ++p;
      continue;
    }
    Spec spec;
    p = ReadSpec(p, args, &spec);
    // A conversion printf has not, or a format cut inside one, goes out as it is.
    if (spec.conversion == 0 || !AppendArgument(line, spec, args, shown)) {
      line->append(start);
      return;
    }
  }
}

// Where a line goes: the capture, or standard output after the hook.
void Emit(const char* text, size_t length) {
  if (g_capture != nullptr) {
    g_capture->text.append(text, length);
    return;
  }
  if (g_beforeReport != nullptr) g_beforeReport(g_beforeReportContext);
  // A line that cannot go out is lost output only.
  plat::WriteStdout(text, length);
}

}  // namespace

ReportCapture::ReportCapture() : previous_(g_capture) { g_capture = this; }
ReportCapture::~ReportCapture() { g_capture = previous_; }

void SetBeforeReportHook(BeforeReportHook hook, void* context) {
  g_beforeReport = hook;
  g_beforeReportContext = context;
}

void Report(const char* format, ...) {
  // A capture takes the lines as a file would.
  bool shown = g_capture == nullptr && plat::StdoutIsTerminal();
  std::string line;
  va_list args;
  va_start(args, format);
  FormatLine(&line, format, &args, shown);
  va_end(args);
  Emit(line.data(), line.size());
}

void ReportText(const char* text) { Emit(text, std::strlen(text)); }

void SetOutOfMemoryHandler(OutOfMemoryHandler handler) { g_outOfMemoryHandler.store(handler); }

void OutOfMemory() {
  // Nothing to format: the line needs no memory.
  ReportText("Out of memory.\n");
  plat::RemoveCleanupFiles();
  if (OutOfMemoryHandler handler = g_outOfMemoryHandler.load()) handler();
  // Standard output is written unbuffered, so nothing is lost by leaving at once.
  std::_Exit(1);
}
