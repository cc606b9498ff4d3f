// The print agent's HTTP API as the portal's pages use it, from this page's origin.

// The agent does not answer at all (not running, or another port).
export class AgentUnavailable extends Error {}

// The agent answered with a refusal; `message` is its own text for the user.
export class AgentRefusal extends Error {}

export class AgentClient {
  constructor(origin) {
    this.origin = origin;
  }

  async request(method, path, init = {}) {
    let response;
    try {
      response = await fetch(`${this.origin}${path}`, { method, cache: "no-store", ...init });
    } catch {
      throw new AgentUnavailable();
    }
    let body = null;
    try {
      body = await response.json();
    } catch {
      // Not JSON: reported by status below.
    }
    if (!response.ok || !body || body.ok !== true) {
      throw new AgentRefusal(body && typeof body.error === "string" && body.error
        ? body.error
        : `Агент ответил HTTP ${response.status}`);
    }
    return body;
  }

  // [{ name, isDefault, makeAndModel, dpi, state, acceptingJobs }]
  async printers() {
    return (await this.request("GET", "/v1/printers")).printers;
  }

  // The job record once the system queue has it.
  async submit({ jobId, runId, printer, title, mediaType, bytes }) {
    const query = new URLSearchParams({ runId, printer, title });
    const body = await this.request("POST", `/v1/jobs/${encodeURIComponent(jobId)}?${query}`, {
      headers: { "Content-Type": mediaType },
      body: bytes,
    });
    return body.job;
  }

  async job(jobId) {
    return (await this.request("GET", `/v1/jobs/${encodeURIComponent(jobId)}`)).job;
  }

  async cancel(jobId) {
    return (await this.request("DELETE", `/v1/jobs/${encodeURIComponent(jobId)}`)).job;
  }
}
