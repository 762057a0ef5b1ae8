// The JSON records the AI assistant exchanges with Ollama, OpenAI-style
// services and Claude. Readers ignore the many keys the services add and
// fail on a missing required key, a key met twice or a value of the wrong
// kind; a count outside 0 to 4294967295 makes the whole reply unreadable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace tw::ai {

//! One chat message of a request or a reply.
struct ChatMessage {
  std::string role;
  std::string content;
};

//! The body of POST /api/chat; always one answer, no stream of lines.
struct OllamaChatRequest {
  std::string model;
  std::vector<ChatMessage> messages;
  bool stream = false;
};

//! The reply of /api/chat.
struct OllamaChatResponse {
  ChatMessage message;
  std::optional<std::uint32_t> prompt_eval_count;
  std::optional<std::uint32_t> eval_count;
};

//! One model of the reply of /api/tags.
struct OllamaModel {
  std::string name;
};

//! The reply of /api/tags.
struct OllamaTags {
  std::vector<OllamaModel> models;
};

//! The body of POST /v1/chat/completions.
struct OpenAiRequest {
  std::string model;
  std::vector<ChatMessage> messages;
  float temperature = 0;
};

struct OpenAiChoice {
  ChatMessage message;
};

//! Token counts; a missing count reads as 0.
struct OpenAiUsage {
  std::optional<std::uint32_t> prompt_tokens;
  std::optional<std::uint32_t> completion_tokens;
};

struct OpenAiResponse {
  std::vector<OpenAiChoice> choices;
  std::optional<OpenAiUsage> usage;
};

//! The body of POST /v1/messages.
struct ClaudeRequest {
  std::string model;
  std::uint32_t max_tokens = 1024;
  std::string system;
  std::vector<ChatMessage> messages;
};

struct ClaudeContent {
  std::string type;
  std::optional<std::string> text;
};

//! Token counts; a missing count reads as 0.
struct ClaudeUsage {
  std::optional<std::uint32_t> input_tokens;
  std::optional<std::uint32_t> output_tokens;
};

struct ClaudeResponse {
  std::vector<ClaudeContent> content;
  std::optional<ClaudeUsage> usage;
};

}  // namespace tw::ai

namespace tw::json {

template <>
struct Record<ai::ChatMessage> {
  using T = ai::ChatMessage;
  static constexpr std::string_view name = "ChatMessage";
  static constexpr auto fields = std::make_tuple(field("role", &T::role), field("content", &T::content));
};

template <>
struct Record<ai::OllamaChatRequest> {
  using T = ai::OllamaChatRequest;
  static constexpr std::string_view name = "OllamaChatRequest";
  static constexpr auto fields =
      std::make_tuple(field("model", &T::model), field("messages", &T::messages), field("stream", &T::stream));
};

template <>
struct Record<ai::OllamaChatResponse> {
  using T = ai::OllamaChatResponse;
  static constexpr std::string_view name = "OllamaChatResponse";
  static constexpr auto fields =
      std::make_tuple(field("message", &T::message), field("prompt_eval_count", &T::prompt_eval_count),
                      field("eval_count", &T::eval_count));
};

template <>
struct Record<ai::OllamaModel> {
  using T = ai::OllamaModel;
  static constexpr std::string_view name = "OllamaModel";
  static constexpr auto fields = std::make_tuple(field("name", &T::name));
};

template <>
struct Record<ai::OllamaTags> {
  using T = ai::OllamaTags;
  static constexpr std::string_view name = "OllamaTags";
  static constexpr auto fields = std::make_tuple(field("models", &T::models));
};

template <>
struct Record<ai::OpenAiRequest> {
  using T = ai::OpenAiRequest;
  static constexpr std::string_view name = "OpenAiRequest";
  static constexpr auto fields = std::make_tuple(field("model", &T::model), field("messages", &T::messages),
                                                 field("temperature", &T::temperature));
};

template <>
struct Record<ai::OpenAiChoice> {
  using T = ai::OpenAiChoice;
  static constexpr std::string_view name = "OpenAiChoice";
  static constexpr auto fields = std::make_tuple(field("message", &T::message));
};

template <>
struct Record<ai::OpenAiUsage> {
  using T = ai::OpenAiUsage;
  static constexpr std::string_view name = "OpenAiUsage";
  static constexpr auto fields =
      std::make_tuple(field("prompt_tokens", &T::prompt_tokens), field("completion_tokens", &T::completion_tokens));
};

template <>
struct Record<ai::OpenAiResponse> {
  using T = ai::OpenAiResponse;
  static constexpr std::string_view name = "OpenAiResponse";
  static constexpr auto fields = std::make_tuple(field("choices", &T::choices), field("usage", &T::usage));
};

template <>
struct Record<ai::ClaudeRequest> {
  using T = ai::ClaudeRequest;
  static constexpr std::string_view name = "ClaudeRequest";
  static constexpr auto fields = std::make_tuple(field("model", &T::model), field("max_tokens", &T::max_tokens),
                                                 field("system", &T::system), field("messages", &T::messages));
};

template <>
struct Record<ai::ClaudeContent> {
  using T = ai::ClaudeContent;
  static constexpr std::string_view name = "ClaudeContent";
  static constexpr auto fields = std::make_tuple(field("type", &T::type), field("text", &T::text));
};

template <>
struct Record<ai::ClaudeUsage> {
  using T = ai::ClaudeUsage;
  static constexpr std::string_view name = "ClaudeUsage";
  static constexpr auto fields =
      std::make_tuple(field("input_tokens", &T::input_tokens), field("output_tokens", &T::output_tokens));
};

template <>
struct Record<ai::ClaudeResponse> {
  using T = ai::ClaudeResponse;
  static constexpr std::string_view name = "ClaudeResponse";
  static constexpr auto fields = std::make_tuple(field("content", &T::content), field("usage", &T::usage));
};

}  // namespace tw::json
