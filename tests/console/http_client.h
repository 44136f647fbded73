// A plain HTTP/1.1 client for the console's tests (Boost.Beast, blocking,
// one connection per request), with every header the test wants to set.
#pragma once

#include <map>
#include <string>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

// A failed connect, write or read leaves all fields at their defaults, so callers test status for
// 0 instead of handling an error code.
struct HttpAnswer {
  int status = 0;  // 0: no answer
  std::string body;
  std::string contentType;
};

inline HttpAnswer httpRequest(const std::string& address, unsigned short port, const std::string& method,
                              const std::string& target, const std::string& body = "",
                              const std::map<std::string, std::string>& headers = {}) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  HttpAnswer answer;
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  beast::error_code error;
  stream.expires_after(std::chrono::seconds(10));
  stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4(address), port), error);
  if (error) return answer;
  http::request<http::string_body> request(http::string_to_verb(method), target, 11);
  request.set(http::field::host, address + ":" + std::to_string(port));
  // set replaces a field of the same name, so a Host entry in headers overrides the default above.
  for (const auto& [name, value] : headers) request.set(name, value);
  request.body() = body;
  // Computes Content-Length from the body, so it must follow the assignment. PUT and POST get one
  // even when empty, as Content-Length: 0.
  if (!body.empty() || method == "PUT" || method == "POST") request.prepare_payload();
  http::write(stream, request, error);
  if (error) return answer;
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response, error);
  if (error) return answer;
  // Reached only once the whole response has been read: a reply cut short counts as no answer,
  // whatever its status line said.
  answer.status = static_cast<int>(response.result_int());
  answer.body = response.body();
  // A view into response, empty when the header is absent, hence the copy into the answer.
  const beast::string_view contentType = response[http::field::content_type];
  answer.contentType.assign(contentType.data(), contentType.size());
  return answer;
}
