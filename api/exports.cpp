// The five exported functions. Nothing else leaves the library.
#include <cstdio>
#include <cstring>

#include "codeset/code_page_class.h"
#include "api/conversion_handle.h"
#include "api/conversion_step.h"
#include "codeset/code_set_names.h"
#include "converter/converter.h"
#include "converter/utf8_converter.h"
#include "locate/table_locate.h"
#include "platform/alloc.h"
#include "platform/platform.h"
#include "zeqiconv.h"

using zeq::ConversionStep;

namespace {

// Frees a handle whose open did not complete; its steps are closed by the
// caller where it made them.
ResultCode fail_init(ConversionHandle* handle, ConversionHandle** handle_out, ResultCode rc) {
    zeq::platform_free(handle);
    *handle_out = nullptr;
    return rc;
}

// A step through the converter layer's classes (not the built-in tables).
bool has_converter(const ConversionStep* step) {
    return step != nullptr && step->route != zeq::RouteKind::kBuiltin;
}

// UTF-8 needs no table, so a pair of UTF-8 and a code page without a table
// still has one real side: it converts in two steps through UCS-2, the
// built-in conversion of the other code page and the UTF-8 converter,
// rather than by the built-in tables alone (which would take UTF-8 for a PC
// code page). Replaces the handle's single step when both new steps open
// and the UTF-8 side has its converter; otherwise leaves the handle alone.
// RC_NO_MEMORY when a new step ran out of memory (the handle is left alone).
ResultCode route_utf8_through_ucs2(ConversionHandle* handle) {
    ConversionStep* direct = handle->first_step;
    if (direct->route != zeq::RouteKind::kBuiltin) return RC_OK;
    if (zeq::is_ucs2_code_page(handle->from_code_page) || zeq::is_ucs2_code_page(handle->to_code_page))
        return RC_OK;
    const bool from_utf8 = zeq::is_utf8_source_name(handle->from_code_set);
    const bool to_utf8 = zeq::is_utf8_target_name(handle->to_code_set);
    if (from_utf8 == to_utf8) return RC_OK;

    ConversionStep* first = nullptr;
    ConversionStep* second = nullptr;
    ResultCode rc = zeq::step_open(handle->from_code_page, 13488, &first);
    if (rc == RC_OK) rc = zeq::step_open(13488, handle->to_code_page, &second);
    if (rc == RC_OK && has_converter(from_utf8 ? first : second)) {
        zeq::step_close(direct);
        handle->first_step = first;
        handle->second_step = second;
        handle->single_step = 0;
        return RC_OK;
    }
    zeq::step_close(first);
    zeq::step_close(second);
    return rc == RC_NO_MEMORY ? RC_NO_MEMORY : RC_OK;
}

}  // namespace

// A null handle_out gives RC_FAILED: there is nowhere to report the handle.
extern "C" ZEQICONV_API ResultCode ZEQICONV_CALL QorICONV_Init(uint32_t from_code_page,
                                                                uint32_t to_code_page,
                                                                ConversionHandle** handle_out) {
    if (handle_out == nullptr) return RC_FAILED;

    auto* handle =
        static_cast<ConversionHandle*>(zeq::platform_alloc_zeroed(sizeof(ConversionHandle)));
    if (handle == nullptr) {
        *handle_out = nullptr;
        return RC_NO_MEMORY;
    }
    handle->from_code_page = from_code_page;
    handle->to_code_page = to_code_page;

    ResultCode rc = zeq::lookup_code_set(from_code_page, handle->from_code_set);
    if (rc != RC_OK) return fail_init(handle, handle_out, rc);
    rc = zeq::lookup_code_set(to_code_page, handle->to_code_set);
    if (rc != RC_OK) return fail_init(handle, handle_out, rc);

    rc = zeq::step_open_named(from_code_page, to_code_page, handle->from_code_set,
                              handle->to_code_set, &handle->first_step);
    if (rc == RC_OK) {
        handle->single_step = 1;
        rc = route_utf8_through_ucs2(handle);
        if (rc != RC_OK) {
            zeq::step_close(handle->first_step);
            return fail_init(handle, handle_out, rc);
        }
        *handle_out = handle;
        return RC_OK;
    }

    // The direct open failed (no memory): try the way through UCS-2 where
    // it may serve.
    if (!zeq::route_two_steps_may_serve(from_code_page, to_code_page))
        return fail_init(handle, handle_out, rc);

    rc = zeq::step_open(from_code_page, 13488, &handle->first_step);
    if (rc != RC_OK) return fail_init(handle, handle_out, rc);
    rc = zeq::step_open(13488, to_code_page, &handle->second_step);
    if (rc != RC_OK) {
        zeq::step_close(handle->first_step);
        return fail_init(handle, handle_out, rc);
    }
    handle->single_step = 0;
    *handle_out = handle;
    return RC_OK;
}

namespace {

// Two steps through UCS-2. The whole handle must come out of a failed call
// or a size query unchanged, so the first step's state is saved here: the
// first step succeeded (and kept its new state) by the time the second one
// fails or measures. Out of line, so that the one-step path of
// QorICONV_Convert stays a plain jump to step_convert.
[[gnu::noinline]] ResultCode convert_two_steps(ConversionHandle* handle, const uint8_t* in,
                                               uint32_t input_length, uint8_t* out,
                                               uint32_t* output_length) {
    ConversionStep* first = handle->first_step;
    zeq::ConverterStateGuard first_state(first->converter);
    const bool size_query = zeq::step_measures(handle->second_step, *output_length);

    uint8_t* middle = nullptr;
    uint32_t middle_length = 0;
    ResultCode rc = zeq::step_convert_alloc(first, in, input_length, &middle, &middle_length);
    if (rc == RC_OK) {
        rc = zeq::step_convert(handle->second_step, middle, middle_length, out, output_length);
        zeq::platform_free(middle);
    }
    if (rc == RC_OK && !size_query) first_state.keep();
    return rc;
}

}  // namespace

// Null arguments give RC_FAILED rather than a crash: a null handle, a null
// input with a non-zero length, a null output with a non-zero capacity, or a
// null output_length. A null output with capacity 0 is a size query.
extern "C" ZEQICONV_API ResultCode ZEQICONV_CALL QorICONV_Convert(ConversionHandle* handle,
                                                                   const void* input,
                                                                   uint32_t input_length,
                                                                   void* output,
                                                                   uint32_t* output_length) {
    if (handle == nullptr || output_length == nullptr) return RC_FAILED;
    if (input == nullptr && input_length != 0) return RC_FAILED;
    if (output == nullptr && *output_length != 0) return RC_FAILED;

    const auto* in = static_cast<const uint8_t*>(input);
    auto* out = static_cast<uint8_t*>(output);
    if (handle->single_step)
        return zeq::step_convert(handle->first_step, in, input_length, out, output_length);
    return convert_two_steps(handle, in, input_length, out, output_length);
}

extern "C" ZEQICONV_API ResultCode ZEQICONV_CALL QorICONV_Term(ConversionHandle* handle) {
    if (handle == nullptr) return RC_OK;
    ResultCode rc = zeq::step_close(handle->first_step);
    if (!handle->single_step) {
        ResultCode second = zeq::step_close(handle->second_step);
        if (rc == RC_OK) rc = second;
    }
    zeq::platform_free(handle);
    return rc;
}

namespace {

// The specified update of the environment: "LOCPATH=<directory>;<old value>".
ResultCode prepend_to_locpath(const char* directory) {
    const char* old_value = zeq::platform_getenv("LOCPATH");
    const char* separator = old_value != nullptr ? ";" : "";
    if (old_value == nullptr) old_value = "";

    // "LOCPATH", "=" and the NUL: 9 bytes.
    const std::size_t size =
        std::strlen(directory) + std::strlen(separator) + std::strlen(old_value) + 9;
    auto* assignment = static_cast<char*>(zeq::platform_alloc(size));
    if (assignment == nullptr) return RC_NO_MEMORY;
    std::snprintf(assignment, size, "LOCPATH=%s%s%s", directory, separator, old_value);

    // The environment keeps its own copy of the string.
    const int put = zeq::platform_putenv(assignment);
    zeq::platform_free(assignment);
    return put == 0 ? RC_OK : RC_NO_MEMORY;
}

}  // namespace

// Where the platform keeps the table directories in the library (POSIX),
// the directory goes in front of the library's own list, which is searched
// before ZEQICONV_PATH and LOCPATH; the environment is not touched. On
// Windows it goes in front of LOCPATH.
extern "C" ZEQICONV_API ResultCode ZEQICONV_CALL QorICONV_Config(const char* directory) {
    if (directory == nullptr) return RC_OK;

    if (zeq::platform_config_in_environment()) {
        const ResultCode put = prepend_to_locpath(directory);
        if (put != RC_OK) return put;
    } else if (zeq::table_directories_prepend(directory) != 0) {
        return RC_NO_MEMORY;
    }

    zeq::platform_free(zeq::config_directory);
    zeq::config_directory = nullptr;
    const std::size_t length = std::strlen(directory);
    auto* copy = static_cast<char*>(zeq::platform_alloc(length + 1));
    if (copy == nullptr) return RC_NO_MEMORY;
    std::memcpy(copy, directory, length + 1);
    if (char* semicolon = std::strchr(copy, ';')) *semicolon = '\0';
    zeq::config_directory = copy;
    return RC_OK;
}

// A null name_out gives RC_FAILED: there is nowhere to write the name.
extern "C" ZEQICONV_API ResultCode ZEQICONV_CALL QorICONV_CodePageToCodeSet(uint32_t code_page,
                                                                             char* name_out) {
    if (name_out == nullptr) return RC_FAILED;
    return zeq::lookup_code_set(code_page, name_out);
}
