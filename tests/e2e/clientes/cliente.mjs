// Drives one call of an official AI SDK against the gateway and prints what the SDK gave back
// as one JSON line: {"texto": ...} or {"error": class name, "status": ..., "mensaje": ...}.
//   node cliente.mjs anthropic|openai plano|flujo BASE_URL TEXTO
import Anthropic, { PermissionDeniedError as PermisoAnthropic } from "@anthropic-ai/sdk";
import OpenAI, { PermissionDeniedError as PermisoOpenAI } from "openai";

const [sdk, modo, base, texto] = process.argv.slice(2);
const mensajes = [{ role: "user", content: texto }];

async function anthropic() {
  const c = new Anthropic({ baseURL: base, apiKey: "sk-ant-prueba", maxRetries: 0 });
  const peticion = { model: "claude-prueba", max_tokens: 64, messages: mensajes };
  if (modo === "plano") {
    const m = await c.messages.create(peticion);
    return { texto: m.content.map((b) => b.text).join(""), uso: m.usage };
  }
  let t = "";
  const flujo = await c.messages.create({ ...peticion, stream: true });
  for await (const ev of flujo) {
    if (ev.type === "content_block_delta") t += ev.delta.text;
  }
  return { texto: t };
}

async function openai() {
  const c = new OpenAI({ baseURL: base, apiKey: "sk-prueba", maxRetries: 0 });
  const peticion = { model: "gpt-prueba", messages: mensajes };
  if (modo === "plano") {
    const r = await c.chat.completions.create(peticion);
    return { texto: r.choices[0].message.content, uso: r.usage };
  }
  let t = "";
  const flujo = await c.chat.completions.create({ ...peticion, stream: true });
  for await (const trozo of flujo) t += trozo.choices[0]?.delta?.content ?? "";
  return { texto: t };
}

try {
  const r = await (sdk === "anthropic" ? anthropic() : openai());
  console.log(JSON.stringify(r));
} catch (e) {
  const permiso = e instanceof PermisoAnthropic || e instanceof PermisoOpenAI;
  console.log(JSON.stringify({ error: e.constructor.name, permiso, status: e.status ?? null,
                               mensaje: e.error?.error?.message ?? e.error?.message ?? e.message }));
}
