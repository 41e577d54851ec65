# The AI page with three providers: an official one with a key and the
# primary model, one under its own name at another address, and a local one
# without a key.
set -euo pipefail
mkdir -p "$HOME/.ravlin"
cat >"$HOME/.ravlin/ravlin.json" <<'JSON'
{
  "agents": {
    "defaults": {
      "model": { "primary": "anthropic/claude-opus-4-5-20251101" },
      "models": {
        "anthropic/claude-opus-4-5-20251101": {},
        "anthropic/claude-sonnet-4-5-20250929": {},
        "my-openai/gpt-4o": {},
        "ollama/llama3": {}
      }
    }
  },
  "models": {
    "providers": {
      "anthropic": {
        "baseUrl": "https://api.anthropic.com",
        "apiKey": "sk-ant-api03-screenshot-key-0000",
        "models": [
          { "id": "claude-opus-4-5-20251101", "name": "Claude Opus 4.5", "api": "anthropic-messages", "contextWindow": 200000, "maxTokens": 8192 },
          { "id": "claude-sonnet-4-5-20250929", "name": "Claude Sonnet 4.5", "api": "anthropic-messages", "contextWindow": 200000, "maxTokens": 8192 }
        ]
      },
      "my-openai": {
        "baseUrl": "https://proxy.example.com/v1",
        "apiKey": "sk-proj-screenshot-1111",
        "models": [{ "id": "gpt-4o", "name": "GPT-4o", "api": "openai-completions" }]
      },
      "ollama": {
        "baseUrl": "http://localhost:11434",
        "models": [{ "id": "llama3", "name": "Llama 3", "api": "openai-completions" }]
      }
    }
  }
}
JSON
