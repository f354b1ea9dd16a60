#include "wireguard/uapi_transport.h"

#include "wireguard/uapi.h"

namespace norvane {

Result<std::string> uapiExchange(UapiConnection& connection, std::string_view request,
                                 const Deadline& deadline) {
  if (Result<void> written = connection.writeAll(request, deadline); !written) {
    return fail(written.error());
  }
  // Large enough that the reply of thousands of peers takes few reads.
  constexpr size_t kChunk = 64 * 1024;
  std::string reply;
  while (!uapiReplyComplete(reply)) {
    size_t filled = reply.size();
    reply.resize(filled + kChunk);
    Result<size_t> received =
        connection.readSome(std::span(reply.data() + filled, kChunk), deadline);
    if (!received) return fail(received.error());
    reply.resize(filled + *received);
    if (*received == 0) break;
  }
  return reply;
}

}  // namespace norvane
