/*
 * Parses each message text with GMime from an in-memory stream and, per message, adds one for a
 * subject, one for a non-empty sender list, one for a top-level part of type text, and the child
 * count when that part is multipart. GMime is initialised on the first call only, through the
 * static flag.
 */
#include "gmime_parse.h"

#include <gmime/gmime.h>

long gmime_parse_messages(const char* const* texts, const size_t* sizes, int count) {
  static int ready = 0;
  if (!ready) {
    g_mime_init();
    ready = 1;
  }
  long parts = 0;
  for (int i = 0; i < count; ++i) {
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(texts[i], sizes[i]);
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, NULL);
    if (message != NULL) {
      const char* subject = g_mime_message_get_subject(message);
      InternetAddressList* from = g_mime_message_get_from(message);
      GMimeObject* body = g_mime_message_get_mime_part(message);
      parts += (subject != NULL) + (from != NULL && internet_address_list_length(from) > 0);
      if (body != NULL) {
        GMimeContentType* type = g_mime_object_get_content_type(body);
        parts += type != NULL && g_mime_content_type_is_type(type, "text", "*");
        if (GMIME_IS_MULTIPART(body)) parts += g_mime_multipart_get_count(GMIME_MULTIPART(body));
      }
      g_object_unref(message);
    }
    /* The parser and stream are released for every text, including those that produced no message. */
    g_object_unref(parser);
    g_object_unref(stream);
  }
  return parts;
}
